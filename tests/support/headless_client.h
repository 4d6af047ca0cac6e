// Starts `ordra-headless` in a private set of temporary user folders and talks to it one JSON
// line at a time.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ordra::testing {

// A temporary folder tree, removed when it goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Whole-file helpers; a failed write fails the test.
void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

// The user's folders of one test: HOME, the config folder with user-dirs.dirs, the data folder,
// Documents and Downloads, all under one temporary root.
struct UserFolders {
  explicit UserFolders(bool with_documents = true);
  TempDir root;
  std::filesystem::path home, config, data, documents, downloads;
  // The document folder the program uses ("Ordra" in Documents).
  std::filesystem::path document_folder() const { return documents / "Ordra"; }
};

class HeadlessClient {
 public:
  struct Options {
    std::optional<std::filesystem::path> cwd;
    std::vector<std::string> args;  // the command line after the program path
  };
  HeadlessClient(const UserFolders& folders, Options options);
  // Another build of the driver.
  HeadlessClient(const UserFolders& folders, Options options, const std::filesystem::path& program);
  explicit HeadlessClient(const UserFolders& folders) : HeadlessClient(folders, Options{}) {}
  ~HeadlessClient();
  HeadlessClient(const HeadlessClient&) = delete;
  HeadlessClient& operator=(const HeadlessClient&) = delete;

  // Sends one request line and answers the parsed answer line.
  nlohmann::json request(const nlohmann::json& req);
  // The two halves of request(), for requests with "id" whose answers come in any order.
  void send(const nlohmann::json& req);
  nlohmann::json read_answer();
  // Closes standard input: the driver ends once the calls it started have answered.
  void close_input();
  // {"call": name, "args": args} plus any extra keys.
  nlohmann::json call(const std::string& name,
                      const nlohmann::json& args = nlohmann::json::object(),
                      const nlohmann::json& extra = nlohmann::json::object());
  // A raw-body call.
  nlohmann::json call_raw(const std::string& name, const std::string& bytes,
                          const nlohmann::json& headers = nlohmann::json::object());
  std::vector<nlohmann::json> events();
  // Reads what the driver still writes until it closes its output (it ended), standard input
  // left open.
  std::string read_until_end();
  // Closes standard input and waits; answers the exit status.
  int finish();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
};

// Path of the driver, from the ORDRA_HEADLESS compile definition.
std::filesystem::path headless_program();

std::string base64(const std::string& bytes);
std::string unbase64(const std::string& text);

}  // namespace ordra::testing
