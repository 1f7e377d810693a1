// SPDX-License-Identifier: MIT
// kolt: create, inspect and expand archives; raw codec streams; message
// tables and installation media.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "kolt/version.h"
#include "platform/console.h"
#include "tools/kolt/cli_support.h"
#include "tools/kolt/command_line.h"
#include "tools/kolt/commands.h"

int main(int argc, char** argv) {
  // A reader that went away is a failed write (status 3), not a kill.
  kolt::FailWritesToClosedPipes();
  CLI::App app{
      "kolt - archives for the setup launcher\n\n"
      "Exit status: 0 success, 1 other failure, 2 usage, 3 file I/O,\n"
      "4 damaged data or bad checksum, 5 missing or wrong key.\n"
      "Keys come from KOLT_KEY or --key-file, never from the command line.",
      "kolt"};
  app.require_subcommand(1);
  // As every other message: "kolt: " first (set before the subcommands,
  // which take it over when they are made).
  app.failure_message([](const CLI::App* from, const CLI::Error& e) {
    return "kolt: " + kolt::cli::ParseFailureText(*from, e);
  });
  app.set_version_flag("--version", "kolt " KOLT_VERSION_STRING);
  int status = kolt::cli::kExitOk;
  kolt::cli::AddCreateCommand(app, &status);
  kolt::cli::AddReaderCommands(app, &status);
  kolt::cli::AddExtractCommand(app, &status);
  kolt::cli::AddModifyCommands(app, &status);
  kolt::cli::AddCodecCommands(app, &status);
  kolt::cli::AddMsgtableCommands(app, &status);
  kolt::cli::AddMkdiskCommand(app, &status);
  kolt::cli::AddRecoverCommand(app, &status);
#if KOLT_HAVE_CONVERT
  kolt::cli::AddConvertCommand(app, &status);
#endif
  kolt::cli::KeepValuesAsTyped(app);
  auto known = [&app](const std::string& name) {
    for (const CLI::App* sub : app.get_subcommands({})) {
      if (sub->check_name(name)) return true;
    }
    return false;
  };
  if (argc > 1 && argv[1][0] != '-' && !known(argv[1])) {
    kolt::cli::Print(stderr, "kolt: unknown subcommand \"%s\" (kolt --help lists them)\n",
                     kolt::cli::Printable(argv[1]).c_str());
    return kolt::cli::kExitUsage;
  }
  try {
    // UTF-8 arguments and a console that shows UTF-8 text and the bar,
    // set back as it was when the run ends.
    kolt::ConsoleSession console;
    app.parse(kolt::cli::ParserArguments(kolt::HostArguments(argc, argv)));
  } catch (const CLI::ParseError& e) {
    // --help and --version end here too: their text must have gone out.
    int code = app.exit(e);
    return code == 0 ? kolt::cli::FinishStandardOutput(code) : kolt::cli::kExitUsage;
  }
  return kolt::cli::FinishStandardOutput(status);
}
