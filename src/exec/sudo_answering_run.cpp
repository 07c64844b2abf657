#include "exec/sudo_answering_run.h"

#include <memory>

#include "exec/local_process.h"
#include "exec/sudo_prompt.h"

namespace qel::exec {
namespace {

// Collects the output and watches the errors, until sudo asks once more than answered or the
// command says that sudo let it run.
class SudoReader final : public LocalProcess::Reader {
 public:
  explicit SudoReader(Result& result) : result_(result) {}
  void output(std::string_view bytes) override { result_.standardOutput += bytes; }
  void errors(std::string_view bytes) override { watch.add(bytes); }
  bool done() const override {
    return !answeringDone && (watch.passed() || watch.prompts() > answered);
  }

  SudoPromptWatch watch;
  int answered = 0;
  // Once sudo let the command run, the reader only collects, to the end of the streams.
  bool answeringDone = false;

 private:
  Result& result_;
};

}  // namespace

Outcome runAnsweringSudo(std::stop_token stop, const Command& client, const std::string& password,
                         const std::optional<std::string>& input) {
  Outcome outcome{Result{"", "", -1}, Error()};
  Expected<std::unique_ptr<LocalProcess>> started = LocalProcess::start(client, true);
  if (!started) return {outcome.result, started.error()};
  LocalProcess& process = **started;
  SudoReader reader(outcome.result);

  Expected<LocalProcess::Ending> ending = process.exchange(stop, "", reader, false);
  bool refused = false;
  while (ending && *ending == LocalProcess::Ending::kDone && !reader.watch.passed()) {
    if (reader.answered > 0) {
      refused = true;
      break;
    }
    reader.answered = 1;
    ending = process.exchange(stop, password + "\n", reader, false);
  }
  if (ending && *ending == LocalProcess::Ending::kDone && !refused) {
    reader.answeringDone = true;
    ending = process.exchange(stop, input.value_or(""), reader, /*closeInput=*/true);
  }
  const bool finished = ending && *ending == LocalProcess::Ending::kStreamsClosed;
  if (!finished) process.kill();
  Expected<int> status = process.wait();
  if (!finished) process.collectRest(reader);
  outcome.result.standardError = reader.watch.text();
  if (!ending) return {outcome.result, ending.error()};
  if (!status) return {outcome.result, status.error()};
  if (refused) {
    outcome.result.standardError += std::string(kPasswordRefused) + "\n";
    outcome.result.exitCode = 1;
  } else {
    outcome.result.exitCode = finished ? *status : -1;
  }
  return outcome;
}

}  // namespace qel::exec
