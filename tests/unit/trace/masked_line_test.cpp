#include "trace/masked_line.h"

#include <utility>

#include <gtest/gtest.h>

namespace qel::trace {
namespace {

using Cases = std::pair<const char*, const char*>[];

TEST(MaskLineTest, ValuesOfSensitiveKeys) {
  const Cases cases = {
      {"db.password=hunter2", "db.password=***"},
      {"admin_pass=hunter2", "admin_pass=***"},
      {"api.secret=abc", "api.secret=***"},
      {"oauth.token: abc", "oauth.token: ***"},
      {"session.cookie.name=QSESSION", "session.cookie.name=***"},
      {"tls.private_key=/etc/qel/key.pem", "tls.private_key=***"},
      {"ssh_pass: hunter2", "ssh_pass: ***"},
      {"DB_PASSWORD=hunter2", "DB_PASSWORD=***"},
      {"KeyStorePassPhrase: abc", "KeyStorePassPhrase: ***"},
      {"  ssl_token: abc", "  ssl_token: ***"},
      {"\tpassword\t=\tabc def ", "\tpassword\t=\t***"},
      {"#quarkus.datasource.password = x", "#quarkus.datasource.password = ***"},
      {"  ## password=x", "  ## password=***"},
      {"; admin_pass = x", "; admin_pass = ***"},
      {"! keystore.password=x", "! keystore.password=***"},
      // The first separator ends the key; the value may hold more of them.
      {"password:a=b:c", "password:***"},
      {"secret=x:y", "secret=***"},
      {"proxy_password=http://u:p@proxy", "proxy_password=***"},
      // Only the key decides, as in the trace: an empty value is masked too.
      {"token=", "token=***"},
  };
  for (auto [line, masked] : cases) EXPECT_EQ(maskLine(line, LearnedSecrets()), masked) << line;
}

TEST(MaskLineTest, LearnedSecrets) {
  LearnedSecrets secrets;
  secrets.add("s3cr3t");
  secrets.add("hunter2");
  const Cases cases = {
      {"connecting with s3cr3t to the database", "connecting with *** to the database"},
      {"name=hunter2", "name=***"},
      {"s3cr3thunter2", "******"},
      {"no secret here", "no secret here"},
  };
  for (auto [line, masked] : cases) EXPECT_EQ(maskLine(line, secrets), masked) << line;
}

TEST(MaskLineTest, UrlCredentials) {
  const Cases cases = {
      {"deb [trusted=yes] https://deploy:Xy9@repo.example.org/debian bookworm main",
       "deb [trusted=yes] https://***@repo.example.org/debian bookworm main"},
      {"deb https://deploy:Xy9@repo.example.org/debian bookworm main",
       "deb https://***@repo.example.org/debian bookworm main"},
      {"baseurl=https://user:pw@mirror.example.org/el9/$basearch",
       "baseurl=https://***@mirror.example.org/el9/$basearch"},
      {"url: svn+ssh://user@host/repo", "url: svn+ssh://***@host/repo"},
      {"mirrors http://a:b@x/ ftp://c:d@y/", "mirrors http://***@x/ ftp://***@y/"},
      // An '@' in the password: everything up to the host is hidden.
      {"baseurl=https://u:p@ss@h/x", "baseurl=https://***@h/x"},
  };
  for (auto [line, masked] : cases) EXPECT_EQ(maskLine(line, LearnedSecrets()), masked) << line;
}

TEST(MaskLineTest, LinesLeftAlone) {
  const Cases cases = {
      {"javax.net.ssl.keyStore=/etc/qel/keystore.jks",
       "javax.net.ssl.keyStore=/etc/qel/keystore.jks"},
      {"name=MariaDB", "name=MariaDB"},
      {"[main]", "[main]"},
      {"", ""},
      {"baseurl=https://mirror.example.org/el9", "baseurl=https://mirror.example.org/el9"},
      {"deb [trusted=yes] https://repo.example.org/debian bookworm main",
       "deb [trusted=yes] https://repo.example.org/debian bookworm main"},
      {"Get:1 http://deb.example.org bookworm InRelease [151 kB]",
       "Get:1 http://deb.example.org bookworm InRelease [151 kB]"},
      {"https://h/path@x?to=a@b#c@d", "https://h/path@x?to=a@b#c@d"},
      {"https://@h/x", "https://@h/x"},
      {"contact: admin@example.org", "contact: admin@example.org"},
      // Text with white space inside before the separator is prose, not a key.
      {"# keep the password: somewhere safe", "# keep the password: somewhere safe"},
      {"=password", "=password"},
  };
  for (auto [line, masked] : cases) EXPECT_EQ(maskLine(line, LearnedSecrets()), masked) << line;
}

}  // namespace
}  // namespace qel::trace
