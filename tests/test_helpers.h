#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "output.h"
#include "tavrinClient/http.h"
#include "unique_fd.h"

namespace tavrin::testing {

// A private directory removed with everything in it when the test ends.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-test-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (made == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string path(const std::string& name) const { return (path_ / name).string(); }
  std::string write(const std::string& name, const std::string& content) const {
    std::string p = path(name);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

 private:
  std::filesystem::path path_;
};

// A finished request as the HTTP client reports it, for the judges of answers.
inline HttpResponse answer(HttpResponse::Outcome outcome, long status, std::string body = "",
                           CURLcode code = CURLE_OK, std::string error = "") {
  HttpResponse r;
  r.outcome = outcome;
  r.status = status;
  r.body = AnswerText(body);
  r.code = code;
  r.error = std::move(error);
  return r;
}

// A connection refused on the way through http_proxy's proxy http://127.0.0.1:9.
inline HttpResponse proxied_answer(std::string error) {
  HttpResponse r =
      answer(HttpResponse::Outcome::NoResponse, 0, "", CURLE_COULDNT_CONNECT, std::move(error));
  r.proxy_variable = "http_proxy";
  r.proxy = "http://127.0.0.1:9";
  return r;
}

// A login redirected (307) to another host, which was not followed.
inline HttpResponse redirected_answer() {
  HttpResponse r = answer(HttpResponse::Outcome::NoResponse, 0);
  r.refused_redirect = "https://other:8443/realms/master/protocol/openid-connect/token";
  r.redirect_status = 307;
  return r;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Log entries without their "YYYY/MM/DD hh:mm:ss " stamps; fails on a line without one.
inline std::vector<std::string> messages(const std::string& log) {
  static const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(line, m, stamp)) << line;
    out.push_back(line.substr(static_cast<size_t>(m.length())));
  }
  return out;
}

// Sends one of the standard descriptors into an anonymous file while it
// lives, so that a test reads what the code wrote there; the descriptor is
// put back by finish() or when the object goes away.
class FdCapture {
 public:
  explicit FdCapture(int fd) : fd_(fd), file_(::memfd_create("captured", MFD_CLOEXEC)) {
    flush_stdio();
    saved_.reset(::dup(fd_));
    if (!file_.valid() || !saved_.valid() || ::dup2(file_.get(), fd_) < 0) {
      ADD_FAILURE() << "cannot capture descriptor " << fd_;
    }
  }
  FdCapture(const FdCapture&) = delete;
  FdCapture& operator=(const FdCapture&) = delete;
  ~FdCapture() { finish(); }

  // Puts the descriptor back and gives what was written to it; "" once it was put back.
  std::string finish() {
    if (!saved_.valid()) return "";
    flush_stdio();
    ::dup2(saved_.get(), fd_);
    saved_.reset();
    std::string text;
    char buffer[4096];
    ::lseek(file_.get(), 0, SEEK_SET);
    for (ssize_t n; (n = ::read(file_.get(), buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }

 private:
  static void flush_stdio() {
    std::fflush(stdout);
    std::fflush(stderr);
  }

  int fd_;
  UniqueFd file_;
  UniqueFd saved_;
};

// Captures standard output and standard error (where the log goes before
// set_logfile) for the lifetime of the object.
class Captured {
 public:
  const std::string& out() {
    finish();
    return out_;
  }
  const std::string& err() {
    finish();
    return err_;
  }

 private:
  void finish() {
    if (done_) return;
    done_ = true;
    out_ = stdout_.finish();
    err_ = stderr_.finish();
  }

  FdCapture stdout_{STDOUT_FILENO};
  FdCapture stderr_{STDERR_FILENO};
  bool done_ = false;
  std::string out_, err_;
};

}  // namespace tavrin::testing
