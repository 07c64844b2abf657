# Test hook: a host that holds /etc/qel-test/postinst-seconds gets a Node package whose
# maintainer script takes that many seconds, with markers in /run/qel-test for when it started and
# when it finished, so that a test can interrupt the installer in the middle of it.
if [ -f /etc/qel-test/postinst-seconds ]; then
  mkdir -p /run/qel-test
  : >/run/qel-test/postinst-started
  sleep "$(cat /etc/qel-test/postinst-seconds)"
  : >/run/qel-test/postinst-finished
fi
