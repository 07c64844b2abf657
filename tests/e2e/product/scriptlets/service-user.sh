getent group mervanth >/dev/null || groupadd --system mervanth
getent passwd mervanth >/dev/null ||
  useradd --system --gid mervanth --home-dir /opt/mervanth --no-create-home --shell /usr/sbin/nologin mervanth
