/*
 * Tests for the type-keyed registry: one object per type, the three lookups and how each reports a
 * missing object, the names types give in messages, and registration while other threads poll.
 */
#include "runtime/state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string_view>
#include <thread>
#include <vector>

namespace lurafe::app_types {
// Stand-ins for the application's state objects.
struct CurrentProject {
  // This explicit name is what state_type_name and the panic message use instead of the demangled
  // C++ name.
  static constexpr std::string_view kStateTypeName = "lurafe_app::commands::project::CurrentProject";
  int open = 0;
};
struct AccountState {
  static constexpr std::string_view kStateTypeName = "lurafe_app::commands::account::AccountState";
};
// No kStateTypeName, so its name comes from demangling.
struct Unnamed {};
}  // namespace lurafe::app_types

namespace lurafe::runtime {
namespace {

using app_types::AccountState;
using app_types::CurrentProject;

TEST(State, ManagesOneObjectPerTypeAndFindsIt) {
  StateRegistry registry;
  auto project = std::make_shared<CurrentProject>();
  EXPECT_FALSE(registry.contains<CurrentProject>());
  EXPECT_TRUE(registry.manage(project));
  EXPECT_FALSE(registry.manage(std::make_shared<CurrentProject>()));  // the first one stays
  EXPECT_EQ(registry.try_get<CurrentProject>(), project);
  // state() returns a reference to the very object registered.
  EXPECT_EQ(&registry.state<CurrentProject>(), project.get());
  auto got = registry.get<CurrentProject>("project", "get_project");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, project);
  EXPECT_EQ(registry.try_get<AccountState>(), nullptr);
}

TEST(State, AMissingParameterObjectIsAnErrorWithTheFieldAndCommand) {
  StateRegistry registry;
  auto got = registry.get<AccountState>("account", "get_account");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(),
            "state not managed for field `account` on command `get_account`. You must call "
            "`.manage()` before using this command");
  // Registered later (after start-up), it is found.
  registry.manage(std::make_shared<AccountState>());
  EXPECT_TRUE(registry.get<AccountState>("account", "get_account"));
}

TEST(State, TypeNamesComeFromTheTypeOrItsCppName) {
  EXPECT_EQ(state_type_name<CurrentProject>(), "lurafe_app::commands::project::CurrentProject");
  // Without kStateTypeName the name is the demangled one, namespaces included.
  EXPECT_EQ(state_type_name<app_types::Unnamed>(), "lurafe::app_types::Unnamed");
}

TEST(StateDeathTest, ADirectLookupOfAMissingObjectPanicsWithTheTypeName) {
  // The threadsafe style re-runs the test binary for the death check instead of forking a process
  // that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  StateRegistry registry;
  // The test expects panic to end the process with code 1 and matches the message as a regex, so
  // the parentheses are escaped.
  EXPECT_EXIT((void)registry.state<CurrentProject>(), ::testing::ExitedWithCode(1),
              "state\\(\\) called before manage\\(\\) for "
              "lurafe_app::commands::project::CurrentProject");
}

TEST(State, RegistrationAndLookupsFromManyThreads) {
  StateRegistry registry;
  std::atomic<bool> go{false};
  std::atomic<int> seen{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      // Each thread polls up to 2000 times and stops at its first sighting, so lookups overlap the
      // manage() call on the shared/exclusive lock.
      for (int n = 0; n < 2000; ++n) {
        if (auto p = registry.try_get<AccountState>()) {
          seen.fetch_add(1);
          break;
        }
      }
    });
  }
  // Released just before manage(), so the polling threads race with the registration.
  go = true;
  registry.manage(std::make_shared<AccountState>());
  for (auto& t : threads) t.join();
  EXPECT_NE(registry.try_get<AccountState>(), nullptr);
}

}  // namespace
}  // namespace lurafe::runtime
