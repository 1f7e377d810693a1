// SPDX-License-Identifier: MIT
#include "tools/kolt/command_line.h"

#include <CLI/CLI.hpp>

namespace kolt::cli {
namespace {

constexpr char kMark = '\0';

std::string Unmarked(const std::string& value) {
  return !value.empty() && value[0] == kMark ? value.substr(1) : value;
}

}  // namespace

std::vector<std::string> ParserArguments(const std::vector<std::string>& args) {
  std::vector<std::string> rest;
  for (std::size_t i = args.size(); i > 1; --i) {
    const std::string& a = args[i - 1];
    // Every argument that starts with a bracket: the parser's test for a
    // list may widen, a plain name never needs the mark.
    rest.push_back(!a.empty() && a[0] == '[' ? std::string(1, kMark) + a : a);
  }
  return rest;
}

void KeepValuesAsTyped(CLI::App& app) {
  for (CLI::Option* option : app.get_options()) {
    option->transform([](const std::string& value) { return Unmarked(value); });
  }
  for (CLI::App* sub : app.get_subcommands({})) KeepValuesAsTyped(*sub);
}

std::string ParseFailureText(const CLI::App& app, const CLI::Error& e) {
  std::string text = CLI::FailureMessage::simple(&app, e);
  // Its first line would end at a mark: said again from the arguments left
  // over, in the order typed.
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    std::vector<std::string> extras = app.remaining(true);
    std::string first = extras.size() > 1 ? "The following arguments were not expected:"
                                          : "The following argument was not expected:";
    for (const std::string& x : extras) first += " " + Unmarked(x);
    text.replace(0, text.find('\n'), first);
  }
  return text;
}

}  // namespace kolt::cli
