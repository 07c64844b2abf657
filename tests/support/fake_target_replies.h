#pragma once

// What the fake target's programs have in common: the product's files and the forms of their
// answers and of the command lines they read. Shared by the files of FakeTarget, one per kind of
// program it simulates.

#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "exec/command.h"

namespace qel::testing::fake_target {

inline constexpr std::string_view kPayaraProperties = "/opt/mervanth/payara.properties";
inline constexpr std::string_view kQuarkusProperties = "/opt/mervanth/server/quarkus.properties";
inline constexpr std::string_view kNodeLog = "/opt/mervanth/node/mervanth-node-configure.log";

// What the Server package ships: no password lines yet, keystore settings commented out.
inline constexpr std::string_view kPayaraContent =
    "# Server settings\n"
    "mervanth.db.url=jdbc:mariadb://localhost:3306/mervanth\n"
    "mervanth.db.user=root\n"
    "# mervanth.db.password= is written by mervanth-server-configure\n"
    "#javax.net.ssl.keyStore=/opt/mervanth/keystore.jks\n";
inline constexpr std::string_view kQuarkusContent =
    "quarkus.http.port=8181\n"
    "quarkus.datasource.username=root\n"
    "#quarkus.http.ssl.certificate.key-store-file=/opt/mervanth/keystore.jks\n";

exec::Outcome answered(std::string standardOutput, std::string standardError = "",
                       int exitCode = 0);

// What the local runner reports for a program that is not there.
exec::Outcome notFound(const std::string& program);

// The words of a /bin/sh line as the shell reads the installers' lines: blanks separate words,
// single quotes keep everything up to the next one, a backslash keeps the next character.
std::vector<std::string> shellWords(std::string_view line);

// The word after name, or the empty text.
std::string option(const std::vector<std::string>& words, std::string_view name);

std::string parentOf(const std::string& path);

// The next line of a program's standard input, without its line feed.
std::string nextLine(std::istream& input);

}  // namespace qel::testing::fake_target
