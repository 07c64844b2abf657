/*
 * Turns a variables file into Vars by reading it through fs, parsing the YAML and decoding its top
 * level. The first step that fails ends the load.
 */
#include "config/vars_file.h"

#include "config/yaml_reader.h"

namespace qel::config {

Expected<Vars> loadVarsFS(std::stop_token stop, FileSystem& fs, const std::string& path) {
  if (path.empty()) return Vars();
  Expected<std::string> data = fs.readFile(stop, path);
  if (!data) return fail(data.error());
  return detail::parseVars(*data);
}

namespace detail {

Expected<Vars> parseVars(std::string_view data) {
  Expected<YamlNode> root = parseYaml(data);
  if (!root) return fail(root.error());
  // The top level has no field name, and kindError() leaves the parentheses out for an empty one.
  Expected<ValueMap> entries = decodeValueMap(*root, "");
  if (!entries) return fail(entries.error());
  return Vars(std::move(*entries));
}

}  // namespace detail

}  // namespace qel::config
