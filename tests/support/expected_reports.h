#pragma once

// The steps that each component's report shows, with their verdicts, in the runs whose whole
// reports the tests compare: one table per component, written once for the unit, integration and
// end-to-end tests. A test whose hosts answer otherwise says why where it changes the list.
//
// "Repair the package database" shows only on a Debian host whose package database a run left
// broken, so no table has it.

#include <algorithm>
#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "config/component_name.h"
#include "platform/os_family.h"
#include "support/report_lines.h"

namespace qel::testing {

// The runs that the tables give a verdict for, in the order of a row's verdicts.
enum class Column {
  kFreshHost,              // the first run on a host without the component
  kSecondRun,              // the run after it, on the same host
  kDryRunOnFreshHost,      // a dry run on a host without the component
  kDryRunOnInstalledHost,  // a dry run on a host that the first run installed
};

// What a deployment sets beyond the shipped defaults that adds steps to a report.
enum class Setting {
  kShippedDefaults,    // nothing: the step shows with the shipped defaults
  kProductSigningKey,  // mervanth_repo_gpg_key
  kMariaDBRepository,  // mariadb_add_repo: true
};

namespace expected_reports_detail {

// A step's verdict in a run whose report leaves it out.
inline constexpr std::string_view kNotShown = "";

struct Row {
  std::string_view step;
  // The OS families whose reports show the step.
  std::vector<platform::OSFamily> families;
  Setting shownWith;
  // One verdict for each Column, in its order: "updated", "unchanged", "skipped" or kNotShown.
  std::array<std::string_view, 4> verdicts;
};

inline const std::vector<platform::OSFamily> kEveryFamily = {
    platform::OSFamily::kDebian, platform::OSFamily::kRedHat, platform::OSFamily::kSuse};
// The signing keys are imported into the RPM database.
inline const std::vector<platform::OSFamily> kRPMFamilies = {platform::OSFamily::kRedHat,
                                                             platform::OSFamily::kSuse};

// A dry run on a fresh host finds none of the files of the packages it does not install, so it
// neither configures the Server nor edits its keystore paths; firewalld neither runs nor answers
// there, so its rules are added. A dry run leaves out the login, which talks to the Server, and on
// an installed host finds what the second run finds.
inline const std::vector<Row>& serverRows() {
  static const std::vector<Row> rows = {
      {"Add MariaDB repository",
       kEveryFamily,
       Setting::kMariaDBRepository,
       {"updated", "unchanged", "updated", "unchanged"}},
      {"Import MariaDB repository key",
       kRPMFamilies,
       Setting::kMariaDBRepository,
       {"updated", "unchanged", "updated", "unchanged"}},
      // From major version 8 of the family on. The repository step writes the line itself, so
      // this step finds it in place, but for a dry run on a fresh host, which has no such file.
      {"Enable MariaDB module_hotfixes",
       {platform::OSFamily::kRedHat},
       Setting::kMariaDBRepository,
       {"unchanged", "unchanged", "updated", "unchanged"}},
      {"Add package repository",
       kEveryFamily,
       Setting::kShippedDefaults,
       {"updated", "unchanged", "updated", "unchanged"}},
      {"Import package repository key",
       kRPMFamilies,
       Setting::kProductSigningKey,
       {"updated", "unchanged", "updated", "unchanged"}},
      {"Refresh package metadata",
       kEveryFamily,
       Setting::kShippedDefaults,
       {"updated", "updated", "updated", "updated"}},
      {"Install expect and firewalld",
       kEveryFamily,
       Setting::kShippedDefaults,
       {"updated", "unchanged", "updated", "unchanged"}},
      {"Install the Server",
       kEveryFamily,
       Setting::kShippedDefaults,
       {"updated", "unchanged", "updated", "unchanged"}},
      // Only while a properties file lacks its database password.
      {"Configure the Server",
       kEveryFamily,
       Setting::kShippedDefaults,
       {"updated", kNotShown, kNotShown, kNotShown}},
      {"SSL - generate key and certificate",
       kEveryFamily,
       Setting::kShippedDefaults,
       {"updated", "unchanged", "updated", "unchanged"}},
      {"SSL - create PKCS12 bundle",
       kEveryFamily,
       Setting::kShippedDefaults,
       {"updated", "unchanged", "updated", "unchanged"}},
      {"SSL - create keystore",
       kEveryFamily,
       Setting::kShippedDefaults,
       {"updated", "unchanged", "updated", "unchanged"}},
      {"SSL - update keystore path (Payara)",
       kEveryFamily,
       Setting::kShippedDefaults,
       {"updated", "unchanged", kNotShown, "unchanged"}},
      {"SSL - update keystore path (Quarkus)",
       kEveryFamily,
       Setting::kShippedDefaults,
       {"updated", "unchanged", kNotShown, "unchanged"}},
      {"Changing ownership of the files",
       kEveryFamily,
       Setting::kShippedDefaults,
       {"updated", "unchanged", "updated", "unchanged"}},
      {"Start and enable mervanth-server",
       kEveryFamily,
       Setting::kShippedDefaults,
       {"updated", "unchanged", "updated", "unchanged"}},
      // Only after a start: a fresh host's Server, or one a dry run would start.
      {"Check that mervanth-server stays up",
       kEveryFamily,
       Setting::kShippedDefaults,
       {"unchanged", kNotShown, "skipped", kNotShown}},
      {"Start and enable firewalld",
       kEveryFamily,
       Setting::kShippedDefaults,
       {"updated", "unchanged", "updated", "unchanged"}},
      {"Wait for firewalld",
       kEveryFamily,
       Setting::kShippedDefaults,
       {"unchanged", "unchanged", "unchanged", "unchanged"}},
      {"Check if port 8181 is already open",
       kEveryFamily,
       Setting::kShippedDefaults,
       {"unchanged", "unchanged", "unchanged", "unchanged"}},
      {"Firewall - open port 8181",
       kEveryFamily,
       Setting::kShippedDefaults,
       {"updated", kNotShown, "updated", kNotShown}},
      {"Check if port forwarding from 443 to 8181 is already set",
       kEveryFamily,
       Setting::kShippedDefaults,
       {"unchanged", "unchanged", "unchanged", "unchanged"}},
      {"Firewall - redirect port 443 to 8181",
       kEveryFamily,
       Setting::kShippedDefaults,
       {"updated", kNotShown, "updated", kNotShown}},
      {"Reload firewalld",
       kEveryFamily,
       Setting::kShippedDefaults,
       {"updated", kNotShown, "updated", kNotShown}},
      {"Login to the Server",
       kEveryFamily,
       Setting::kShippedDefaults,
       {"unchanged", "unchanged", "skipped", "skipped"}},
      // Only while the Server still takes its initial admin password.
      {"Change the default admin password",
       kEveryFamily,
       Setting::kShippedDefaults,
       {"updated", kNotShown, kNotShown, kNotShown}},
  };
  return rows;
}

// A dry run checks for real and finds nothing on a fresh host; it leaves out the certificate
// import and the registration, which run the product's programs, and on an installed host finds
// what the second run finds.
inline const std::vector<Row>& nodeRows() {
  static const std::vector<Row> rows = {
      {"Add package repository",
       kEveryFamily,
       Setting::kShippedDefaults,
       {"updated", "unchanged", "updated", "unchanged"}},
      {"Import package repository key",
       kRPMFamilies,
       Setting::kProductSigningKey,
       {"updated", "unchanged", "updated", "unchanged"}},
      {"Refresh package metadata",
       kEveryFamily,
       Setting::kShippedDefaults,
       {"updated", "updated", "updated", "updated"}},
      {"Install the Node",
       kEveryFamily,
       Setting::kShippedDefaults,
       {"updated", "unchanged", "updated", "unchanged"}},
      {"Create staging space directory",
       kEveryFamily,
       Setting::kShippedDefaults,
       {"updated", "unchanged", "updated", "unchanged"}},
      // Only until the configuration program has left its log.
      {"Configure the Node",
       kEveryFamily,
       Setting::kShippedDefaults,
       {"updated", kNotShown, "updated", kNotShown}},
      // On the second run the import script finds the certificate known, and the registration
      // tool the Node.
      {"SSL - import the Server certificate",
       kEveryFamily,
       Setting::kShippedDefaults,
       {"updated", "unchanged", "skipped", "skipped"}},
      {"Register the Node",
       kEveryFamily,
       Setting::kShippedDefaults,
       {"updated", "unchanged", "skipped", "skipped"}},
      {"Start and enable the Node service",
       kEveryFamily,
       Setting::kShippedDefaults,
       {"updated", "unchanged", "updated", "unchanged"}},
      {"Check that the Node service stays up",
       kEveryFamily,
       Setting::kShippedDefaults,
       {"unchanged", kNotShown, "skipped", kNotShown}},
  };
  return rows;
}

}  // namespace expected_reports_detail

// The steps of component's report on a host of family (the qeli_os_family fact), in order, with
// their verdicts in the run column, for a deployment that sets settings beyond the shipped
// defaults.
inline std::vector<ReportedStep> expectedSteps(config::ComponentName component,
                                               platform::OSFamily family, Column column,
                                               const std::vector<Setting>& settings = {}) {
  namespace detail = expected_reports_detail;
  if (std::ranges::find(detail::kEveryFamily, family) == detail::kEveryFamily.end()) {
    throw std::invalid_argument("no expected report for the OS family " +
                                std::string(platform::osFamilyName(family)));
  }
  const std::vector<detail::Row>& rows =
      component == config::ComponentName::kServer ? detail::serverRows() : detail::nodeRows();
  std::vector<ReportedStep> steps;
  for (const detail::Row& row : rows) {
    const std::string_view verdict = row.verdicts[static_cast<std::size_t>(column)];
    const bool turnedOn = row.shownWith == Setting::kShippedDefaults ||
                          std::ranges::find(settings, row.shownWith) != settings.end();
    if (verdict == detail::kNotShown || !turnedOn ||
        std::ranges::find(row.families, family) == row.families.end()) {
      continue;
    }
    steps.push_back({std::string(row.step), std::string(verdict)});
  }
  return steps;
}

}  // namespace qel::testing
