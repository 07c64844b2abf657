#include "run/host_keys/host_key_table.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "util/strings.h"

namespace qel::run {
namespace {

using Row = std::array<std::string, 5>;

std::vector<Row> rowsOf(const TargetHostKeys& target) {
  const std::string address = addressOf(target.client);
  switch (target.scan) {
    case TargetHostKeys::Scan::kUnreachable:
      return {{target.target, address, "-", "-", "unreachable"}};
    case TargetHostKeys::Scan::kProxied:
      return {{target.target, address, "-", "-", "behind a proxy"}};
    case TargetHostKeys::Scan::kScanned:
      break;
  }
  std::vector<Row> rows;
  for (const TargetHostKeys::OfferedKey& offered : target.keys) {
    rows.push_back({target.target, address, offered.key.type, fingerprintOf(offered.key),
                    std::string(keyStateWord(offered.state))});
  }
  return rows;
}

}  // namespace

std::string_view keyStateWord(KeyState state) {
  switch (state) {
    case KeyState::kKnown:
      return "known";
    case KeyState::kNew:
      return "new";
    case KeyState::kChanged:
      return "CHANGED";
    case KeyState::kUnused:
      return "unused";
  }
  return "";
}

std::string hostKeyTable(const std::vector<TargetHostKeys>& targets) {
  std::vector<Row> rows{{"TARGET", "ADDRESS", "TYPE", "FINGERPRINT", "STATE"}};
  std::vector<std::string> proxied;
  for (const TargetHostKeys& target : targets) {
    std::ranges::move(rowsOf(target), std::back_inserter(rows));
    if (target.scan == TargetHostKeys::Scan::kProxied) proxied.push_back(target.target);
  }
  std::array<std::size_t, 5> widths{};
  for (const Row& row : rows) {
    for (std::size_t column = 0; column < row.size(); ++column) {
      widths[column] = std::max(widths[column], row[column].size());
    }
  }
  std::string table;
  for (const Row& row : rows) {
    std::string line;
    for (std::size_t column = 0; column + 1 < row.size(); ++column) {
      line += row[column] + std::string(widths[column] - row[column].size() + 2, ' ');
    }
    table += line + row.back() + "\n";
  }
  if (!proxied.empty()) {
    table += fmt::format(
        "not scanned, behind a proxy: {}; connect to each once through its proxy, or let the "
        "client accept new keys with StrictHostKeyChecking=accept-new in the target's options\n",
        join(proxied, ", "));
  }
  return table;
}

}  // namespace qel::run
