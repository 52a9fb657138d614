// The start-up task: wires the service side of the application while the window opens, then opens the
// `Initialization` gate that the interface waits for. Fatal steps end the process through the panic
// path; warning steps log and let the start go on.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "app/call.h"
#include "base/error.h"
#include "base/result.h"
#include "runtime/task.h"

namespace lurafe::cloud {
class LurafeContext;
}

namespace lurafe::app {

// What the steps hand on to later steps.
struct StartupContext {
  AppHandle& app;
  std::filesystem::path detector_model;
  // The service context, built with its Gateway and filled by the service steps before it is installed.
  std::shared_ptr<cloud::LurafeContext> service;
};

struct StartupStep {
  enum class Kind { Fatal, Warning };
  Kind kind;
  // For a warning step: the text logged (with the error's own message in the field `error`).
  std::string_view warning;
  std::function<runtime::Task<Result<void, Error>>(StartupContext&)> run;
};

// The steps, in order. A subsystem adds its step here as one line.
std::vector<StartupStep> startup_steps();

// The translation service's steps: the Gateway with the saved sign-in, the glossaries, the reader's
// settings, then the installed service context and the account state. Nothing is sent to the service.
std::vector<StartupStep> service_startup_steps();

// The first detector model: LURAFE_DETECTOR_MODEL when set (taken as it is), else
// <resource folder>/models/detector.onnx; the resource folder is the executable's.
Result<std::filesystem::path, Error> detector_model_path(const char* env_value,
                                                         const Result<std::filesystem::path, Error>& resources);
Result<std::filesystem::path, Error> resource_folder();

// What a failed fatal step does with its message ("failed to initialize the desktop runtime: ...");
// the process default is panic().
using FatalHandler = std::function<void(const std::string& message)>;

// Runs the steps; on the first fatal failure hands the message to `on_fatal` and leaves the gate
// closed; otherwise opens the gate (once).
runtime::Task<void> run_startup(AppHandle& app, std::vector<StartupStep> steps, FatalHandler on_fatal = {});

}  // namespace lurafe::app
