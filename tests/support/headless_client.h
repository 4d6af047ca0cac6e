// Talks to the program one JSON line at a time: `ordra-headless` started in a private set of
// temporary user folders, or (in_process_program.h) the program on a thread of the test.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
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
// The names of the entries of one folder, to see what a step left behind.
std::set<std::string> names_in(const std::filesystem::path& folder);

// The user's folders of one test: HOME, the config folder with user-dirs.dirs, the data folder,
// Documents and Downloads, all under one temporary root.
struct UserFolders {
  explicit UserFolders(bool with_documents = true);
  TempDir root;
  std::filesystem::path home, config, data, documents, downloads;
  // Documents is named in user-dirs.dirs.
  bool documents_named = true;
  // The document folder the program uses ("Ordra" in Documents).
  std::filesystem::path document_folder() const { return documents / "Ordra"; }
};

// The program run by the driver's JSON lines (tests/headless/README.md), as a test talks to
// it: in a driver process or on a thread of the test.
class ProgramClient {
 public:
  // Where and with what command line the program starts.
  struct Options {
    std::optional<std::filesystem::path> cwd;
    std::vector<std::string> args;  // the command line after the program path
  };
  virtual ~ProgramClient() = default;

  // Sends one request line and answers the parsed answer line.
  nlohmann::json request(const nlohmann::json& req);
  // The two halves of request(), for requests with "id" whose answers come in any order.
  virtual void send(const nlohmann::json& req) = 0;
  virtual nlohmann::json read_answer() = 0;
  // No request follows: the driver ends once the calls it started have answered.
  virtual void close_input() = 0;
  // {"call": name, "args": args} plus any extra keys.
  nlohmann::json call(const std::string& name,
                      const nlohmann::json& args = nlohmann::json::object(),
                      const nlohmann::json& extra = nlohmann::json::object());
  // A raw-body call.
  nlohmann::json call_raw(const std::string& name, const std::string& bytes,
                          const nlohmann::json& headers = nlohmann::json::object());
  std::vector<nlohmann::json> events();
  // Closes the input and waits for the end; answers the exit status (-1 when already ended).
  virtual int finish() = 0;
};

// Starts `ordra-headless` in a private set of temporary user folders.
class HeadlessClient : public ProgramClient {
 public:
  HeadlessClient(const UserFolders& folders, Options options);
  // Another build of the driver.
  HeadlessClient(const UserFolders& folders, Options options, const std::filesystem::path& program);
  explicit HeadlessClient(const UserFolders& folders) : HeadlessClient(folders, Options{}) {}
  ~HeadlessClient() override;
  HeadlessClient(const HeadlessClient&) = delete;
  HeadlessClient& operator=(const HeadlessClient&) = delete;

  void send(const nlohmann::json& req) override;
  nlohmann::json read_answer() override;
  // Closes standard input.
  void close_input() override;
  // Reads what the driver still writes until it closes its output (it ended), standard input
  // left open.
  std::string read_until_end();
  int finish() override;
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
