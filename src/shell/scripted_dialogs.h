// A file-dialog backend that answers from a script instead of asking anyone: for test builds only
// (LURAFE_TEST_HOOKS), so a shipped build can never be driven by it.
#pragma once

#if !defined(LURAFE_TEST_HOOKS)
#error "the scripted dialogs exist only in test builds"
#endif

#include <deque>
#include <mutex>
#include <variant>

#include "shell/dialogs.h"

namespace lurafe::shell {

class ScriptedDialogs final : public FileDialogs {
 public:
  struct Cancel {};
  // One scripted answer: paths (a folder answer takes the first), a cancel, or a failure.
  using Answer = std::variant<std::vector<std::filesystem::path>, Cancel, Error>;

  void push(Answer answer) {
    std::lock_guard lock(mu_);
    answers_.push_back(std::move(answer));
  }
  // The requests seen, in order; a folder request is recorded as nullopt.
  std::vector<std::optional<FileRequest>> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

  Result<std::optional<std::vector<std::filesystem::path>>, Error> pick_files(const FileRequest& request) override {
    Answer a = next(request);
    if (auto* e = std::get_if<Error>(&a)) return unexpected(std::move(*e));
    if (auto* p = std::get_if<std::vector<std::filesystem::path>>(&a); p && !p->empty())
      return std::optional<std::vector<std::filesystem::path>>(std::move(*p));
    return std::optional<std::vector<std::filesystem::path>>();
  }

  // The save requests seen, in order.
  std::vector<SaveRequest> save_requests() const {
    std::lock_guard lock(mu_);
    return saves_;
  }

  Result<std::optional<std::filesystem::path>, Error> save_file(const SaveRequest& request) override {
    Answer a;
    {
      std::lock_guard lock(mu_);
      saves_.push_back(request);
    }
    a = next(std::nullopt, false);
    if (auto* e = std::get_if<Error>(&a)) return unexpected(std::move(*e));
    if (auto* p = std::get_if<std::vector<std::filesystem::path>>(&a); p && !p->empty())
      return std::optional<std::filesystem::path>(p->front());
    return std::optional<std::filesystem::path>();
  }

  Result<std::optional<std::filesystem::path>, Error> pick_folder() override {
    Answer a = next(std::nullopt);
    if (auto* e = std::get_if<Error>(&a)) return unexpected(std::move(*e));
    if (auto* p = std::get_if<std::vector<std::filesystem::path>>(&a); p && !p->empty())
      return std::optional<std::filesystem::path>(p->front());
    return std::optional<std::filesystem::path>();
  }

 private:
  // An unscripted call is a cancel.
  Answer next(std::optional<FileRequest> request, bool record = true) {
    std::lock_guard lock(mu_);
    if (record) requests_.push_back(std::move(request));
    if (answers_.empty()) return Cancel{};
    Answer a = std::move(answers_.front());
    answers_.pop_front();
    return a;
  }

  mutable std::mutex mu_;
  std::deque<Answer> answers_;
  std::vector<std::optional<FileRequest>> requests_;
  std::vector<SaveRequest> saves_;
};

}  // namespace lurafe::shell
