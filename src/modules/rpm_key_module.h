#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "exec/command.h"
#include "exec/trace_sink.h"
#include "modules/change_record.h"
#include "util/error.h"

namespace qel::modules {

// Imports package signing keys into the RPM database. Whether an import changed anything is told
// by comparing the list of imported keys before and after it. In a dry run, where the executor only
// describes the import, the key goes into a throwaway database instead, which tells whether the
// target lacks any key it holds then.
struct RPMKeyModule {
  std::shared_ptr<exec::Executor> exec;
  std::shared_ptr<exec::TraceSink> debug;
  // Told of each key that an import adds: where it came from, never its content.
  std::shared_ptr<ChangeRecorder> changes;

  // key is anything that rpm --import accepts: a path or an address.
  Change import(std::stop_token stop, const std::string& key) const;
  // With insecureSkipTLSVerify and an http(s) address, the key is fetched by curl without
  // certificate verification into a private temporary file, which is then imported.
  Change importWithOptions(std::stop_token stop, const std::string& key,
                           bool insecureSkipTLSVerify) const;
  // One line per imported key; nothing when the query fails, as it does on a database without
  // keys.
  std::optional<std::string> keyInventory(std::stop_token stop) const;

 private:
  Change importBetweenInventories(std::stop_token stop, const std::string& name,
                                  const exec::Command& command) const;
  Change importKey(std::stop_token stop, const std::string& key, bool insecureSkipTLSVerify,
                   const std::string& name, const exec::Command& command) const;
  Change predictImport(std::stop_token stop, const std::string& key,
                       bool insecureSkipTLSVerify) const;
};

// Pieces open to the tests.
namespace detail {

// True when text begins with "http://" or "https://", in lower case.
bool isHTTPURL(std::string_view text);

}  // namespace detail

}  // namespace qel::modules
