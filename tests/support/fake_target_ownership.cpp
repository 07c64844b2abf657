// The ownership check (find) and chown of the fake target.

#include "support/fake_target.h"

#include <filesystem>

#include "support/fake_target_replies.h"
#include "util/strings.h"

namespace qel::testing {

using namespace fake_target;

namespace {

namespace fs = std::filesystem;

}  // namespace

// find PATH [-maxdepth 0] ( ! -user U -o ! -group G ) -print -quit: the first entry owned
// otherwise; the service account exists once a product package made it.
exec::Outcome FakeTarget::ownershipCheck(const std::vector<std::string>& args) {
  const std::string path = args.at(1);
  const std::string user = option(args, "-user");
  const std::string group = option(args, "-group");
  if (!exists(path)) {
    return answered("", "find: '" + path + "': No such file or directory\n", 1);
  }
  const bool accountExists =
      packages.contains("mervanth-server") || packages.contains("mervanth-node");
  if (user == "mervanth" && !accountExists) {
    return answered("", "find: 'mervanth' is not the name of a known user\n", 1);
  }
  std::vector<std::string> entries = {path};
  if (option(args, "-maxdepth") != "0" && fs::is_directory(hostPath(path))) {
    for (const auto& entry : fs::recursive_directory_iterator(hostPath(path))) {
      entries.push_back("/" + fs::relative(entry.path(), root_.path()).string());
    }
  }
  for (const std::string& entry : entries) {
    const std::vector<std::string> owned = split(owner(entry), ':');
    if ((!user.empty() && owned[0] != user) || (!group.empty() && owned[1] != group)) {
      return answered(entry + "\n");
    }
  }
  return answered("");
}

exec::Outcome FakeTarget::chown(const std::vector<std::string>& args) {
  const bool recurse = args.size() == 4 && args[1] == "-R";
  if (args.size() != (recurse ? 4u : 3u)) return unrecognised(args);
  const std::string& ownership = args[args.size() - 2];
  const std::string& path = args.back();
  const bool accountExists =
      packages.contains("mervanth-server") || packages.contains("mervanth-node");
  if (ownership != "root:root" && !(ownership == "mervanth:mervanth" && accountExists)) {
    return answered("", "chown: invalid user: '" + ownership + "'\n", 1);
  }
  if (!exists(path)) {
    return answered("", "chown: cannot access '" + path + "': No such file or directory\n", 1);
  }
  owners_[path] = ownership;
  if (recurse && fs::is_directory(hostPath(path))) {
    for (const auto& entry : fs::recursive_directory_iterator(hostPath(path))) {
      owners_["/" + fs::relative(entry.path(), root_.path()).string()] = ownership;
    }
  }
  return answered("");
}

}  // namespace qel::testing
