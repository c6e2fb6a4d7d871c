// SPDX-License-Identifier: Apache-2.0
// zurevave-event: reports one event from a shell script or an init script.
//
//   zurevave-event [--path P]... [--socket] ID [JSON|-]

#include <getopt.h>
#include <zurevave.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/json_text.h"

namespace {

constexpr int kUsageError = 2;

void PrintUsage(std::ostream& out) {
  out << "Usage: zurevave-event [--path P]... [--socket] ID [JSON|-]\n"
         "\n"
         "Reports one event with the numeric id ID. JSON is a JSON object whose members become\n"
         "the record's own (default {}); '-' reads it from standard input. It must be exactly\n"
         "one object (RFC 8259, any JSON inside, white space around it); it is reported on one\n"
         "line, without the white space outside its strings, members and numbers as written.\n"
         "Each --path adds a file that belongs to the event. Put -- before a negative ID.\n"
         "\n"
         "  -p, --path P   add the file path P (may be repeated; P must not contain a comma)\n"
         "  -s, --socket   send the record to the event daemon instead of the log device\n"
         "  -h, --help     show this help\n"
         "  -V, --version  show the version\n"
         "\n"
         "Exit status: 0 when the event was handed to the library (delivery itself is\n"
         "fire-and-forget), 2 for a usage error or a JSON text that is not one object, in\n"
         "which case nothing is written and the message says at which byte (from 0) the\n"
         "parser stopped and why.\n";
}

[[noreturn]] void UsageError(const std::string& message) {
  std::cerr << "zurevave-event: " << message << "\nTry 'zurevave-event --help'.\n";
  std::exit(kUsageError);
}

std::optional<long> ParseId(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long id = std::strtol(text.c_str(), &end, 10);
  if (errno == ERANGE || *end != '\0' || text.find_first_of(" \t\n") != std::string::npos) {
    return std::nullopt;
  }
  return id;
}

// The object on one line, since a record is one line; refuses anything that is not one object.
std::string OneLineObject(const std::string& json) {
  const std::optional<zurevave_tools::JsonProblem> problem =
      zurevave_tools::CheckJson(json, zurevave_tools::JsonTop::kObject, SIZE_MAX);
  if (problem) {
    UsageError("the JSON text is not one object: at byte " + std::to_string(problem->offset) +
               ": " + problem->message);
  }
  return zurevave_tools::CompactJson(json);
}

std::string ReadStandardInput() {
  return std::string(std::istreambuf_iterator<char>(std::cin), {});
}

struct Request {
  long id = 0;
  std::vector<std::string> paths;
  std::string json = "{}";
  bool to_socket = false;
};

Request ParseArguments(int argc, char** argv) {
  static const option kOptions[] = {
      {"path", required_argument, nullptr, 'p'},
      {"socket", no_argument, nullptr, 's'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  Request request;
  opterr = 0;
  for (int option; (option = getopt_long(argc, argv, "+p:shV", kOptions, nullptr)) != -1;) {
    switch (option) {
      case 'p':
        if (std::string(optarg).find(',') != std::string::npos) {
          UsageError("a path must not contain a comma: " + std::string(optarg));
        }
        request.paths.emplace_back(optarg);
        break;
      case 's':
        request.to_socket = true;
        break;
      case 'h':
        PrintUsage(std::cout);
        std::exit(0);
      case 'V':
        std::cout << "zurevave-event " << ZUREVAVE_VERSION << "\n";
        std::exit(0);
      default:
        UsageError("unknown option or missing argument: " + std::string(argv[optind - 1]));
    }
  }
  const int operands = argc - optind;
  if (operands < 1 || operands > 2) UsageError("expected ID and at most one JSON text");
  const std::optional<long> id = ParseId(argv[optind]);
  if (!id)
    UsageError("the id must be a decimal number within a long: " + std::string(argv[optind]));
  request.id = *id;
  if (operands == 2) {
    request.json = std::string(argv[optind + 1]) == "-" ? ReadStandardInput() : argv[optind + 1];
  }
  request.json = OneLineObject(request.json);
  return request;
}

std::string JoinWithCommas(const std::vector<std::string>& paths) {
  std::string list;
  for (const std::string& path : paths) list += (list.empty() ? "" : ",") + path;
  return list;
}

// The record the log device would get, built with the library's own writers.
void SendToDaemon(const Request& request) {
  std::stringstream record;
  record << '{';
  VaziridORI::VorAdaDaduz::WriteEventInfo(record, std::to_string(request.id), request.paths);
  const std::string body = request.json.substr(1, request.json.size() - 2);  // without braces
  if (body.empty()) {
    record.seekp(-1, std::ios_base::cur);
  } else {
    record << body;
  }
  record << "}\n";
  VaziridORI::VorAdaDaduz::SendSysEvent(record);
}

}  // namespace

int main(int argc, char** argv) {
  const Request request = ParseArguments(argc, argv);
  if (request.to_socket) {
    SendToDaemon(request);
  } else {
    const std::string paths = JoinWithCommas(request.paths);
    __android_event_write(request.id, paths.c_str(), request.json.c_str());
  }
  return 0;
}
