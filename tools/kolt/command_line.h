// SPDX-License-Identifier: MIT
// Arguments reach kolt as typed. The option parser reads an argument in
// brackets ("[a,b]") as a list wherever an option takes several values,
// names and patterns after the archive included, so "[*]", the one way to
// name an entry "*", would select every entry. Such an argument goes in
// behind a NUL, which no argument from a host can hold, and every option
// drops that mark again before its value is used.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
class Error;
}  // namespace CLI

namespace kolt::cli {

// What app.parse takes for args (program name first): the rest, last first,
// with the arguments the parser would take apart marked.
std::vector<std::string> ParserArguments(const std::vector<std::string>& args);

// Makes every option of app and of its subcommands drop the mark: call once
// they are all defined.
void KeepValuesAsTyped(CLI::App& app);

// The parser's message for a failed parse, with the arguments in it as
// typed.
std::string ParseFailureText(const CLI::App& app, const CLI::Error& e);

}  // namespace kolt::cli
