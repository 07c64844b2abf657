/*
 * Runs one command as a child process and turns what happens into an Outcome. LocalExecutor::run
 * turns away empty and already cancelled commands; runChild then starts the process, exchanges
 * input and output through ResultReader and reaps the child.
 */
#include "exec/local_executor.h"

#include "exec/local_process.h"
#include "util/cancel.h"

namespace qel::exec {
namespace {

// Collects both streams into a result, unaltered.
class ResultReader final : public LocalProcess::Reader {
 public:
  explicit ResultReader(Result& result) : result_(result) {}
  void output(std::string_view bytes) override { result_.standardOutput += bytes; }
  void errors(std::string_view bytes) override { result_.standardError += bytes; }

 private:
  Result& result_;
};

Outcome runChild(std::stop_token stop, const Command& command) {
  Outcome outcome{Result{"", "", -1}, Error()};
  auto failed = [&outcome](Error error) {
    outcome.error = std::move(error);
    return std::move(outcome);
  };

  Expected<std::unique_ptr<LocalProcess>> process =
      LocalProcess::start(command, command.standardInput.has_value());
  if (!process) return failed(process.error());
  ResultReader reader(outcome.result);
  Expected<LocalProcess::Ending> ending = (*process)->exchange(
      std::move(stop), command.standardInput.value_or(""), reader, /*closeInput=*/true);

  // An exchange error and a cancellation both count as unfinished. The kill must come before wait,
  // which would otherwise block on a program still running; what is left in the pipes is collected
  // afterwards.
  bool finished = ending && *ending != LocalProcess::Ending::kCancelled;
  if (!finished) (*process)->kill();
  Expected<int> status = (*process)->wait();
  if (!finished) (*process)->collectRest(reader);
  if (!ending) return failed(ending.error());
  if (!status) return failed(status.error());
  outcome.result.exitCode = finished ? *status : -1;
  return outcome;
}

}  // namespace

Outcome LocalExecutor::run(std::stop_token stop, const Command& command) {
  if (command.args.empty()) return {Result{}, Error("empty command")};
  // Cancelled before the start is the error kCancelled; cancelled while running sets no error and
  // shows only as exit code -1.
  if (stop.stop_requested()) return {Result{"", "", -1}, kCancelled};
  return runChild(std::move(stop), command);
}

}  // namespace qel::exec
