/*
 * Tests the access list that decides which module calls the page may make, the '*'-only glob it
 * uses for window labels, and the main window's entry in the application configuration. Each
 * access check builds a fresh AccessList and a request from a command and a window label. A
 * refusal is compared with the full message text, so rewording that message breaks these tests.
 * The configuration test fixes the window's size limits, its start state and the update endpoint's
 * form.
 */
#include "app/capabilities.h"

#include <gtest/gtest.h>

#include "app/config.h"
#include "wire/catalogue.h"

namespace lurafe::app {
namespace {

// The window label defaults to "main", the only label the list's grants admit.
std::optional<std::string> check(std::string command, std::string window = "main") {
  AccessList acl;
  return acl.refuse(shell::IpcRequest{std::move(command), "{}", false, std::move(window)});
}

TEST(AccessList, AdmitsOnlyWhatTheInterfaceUses) {
  for (auto key : {"plugin:window|start_dragging", "plugin:window|toggle_maximize", "plugin:process|restart",
                   "plugin:app|version", "plugin:app|service_host", "plugin:opener|open_url", "plugin:updater|check",
                   "plugin:event|listen"})
    EXPECT_EQ(check(key), std::nullopt) << key;
  // The last three keys are near-misses: nothing after the separator, a capital letter, and a
  // trailing space. All are refused because the lookup compares whole keys exactly and
  // case-sensitively.
  for (auto key : {"plugin:window|set_size", "plugin:window|create", "plugin:window|set_title", "plugin:webview|print",
                   "plugin:window|show", "plugin:process|exit", "plugin:menu|new", "plugin:window|",
                   "plugin:Window|close", "plugin:window|close "})
    EXPECT_EQ(check(key), "Command " + std::string(key) + " not allowed by ACL") << key;
}

TEST(AccessList, ApplicationCommandsAreNotItsConcern) {
  // Keys without the "plugin:" prefix are let through before any lookup, so even a misspelt
  // application command passes here.
  EXPECT_EQ(check("list_projects"), std::nullopt);
  EXPECT_EQ(check("list_projectz"), std::nullopt);  // the dispatcher refuses it as not found
}

TEST(AccessList, OtherWindowsGetNoGrant) {
  EXPECT_EQ(check("plugin:window|close", "settings"), "Command plugin:window|close not allowed by ACL");
  // "main2" is refused, which shows the grant's pattern must cover the whole label and does not
  // match a mere prefix.
  EXPECT_EQ(check("plugin:window|close", "main2"), "Command plugin:window|close not allowed by ACL");
}

TEST(AccessList, SortedForLookupAndOpenerOnlyWeb) {
  AccessList acl;
  auto a = acl.allowed();
  // Strict less-than also catches duplicate keys. refuse depends on this order because it finds
  // keys by binary search.
  for (std::size_t i = 1; i < a.size(); ++i) EXPECT_LT(a[i - 1].key, a[i].key);
  ASSERT_EQ(acl.opener_scope().size(), 2u);
  EXPECT_EQ(acl.opener_scope()[0], "http://*");
}

TEST(Glob, Matches) {
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "mainx"));
  EXPECT_TRUE(glob_match("ma*", "main"));
  // With empty text the matching loop never runs, the trailing stars are skipped, and the pattern
  // is used up.
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_TRUE(glob_match("a*b*c", "aXbYc"));
  // After the second star the text ends without a 'c', so a non-star pattern character is left
  // over and the match fails.
  EXPECT_FALSE(glob_match("a*b*c", "aXbY"));
}

TEST(Config, MainWindowEntry) {
  auto config = application_config(nullptr);
  EXPECT_EQ(config.identifier, "net.lurafe.desktop");
  EXPECT_EQ(config.product_name, "Lurafe");
  EXPECT_EQ(config.version, "1.0.21");
  ASSERT_EQ(config.windows.size(), 1u);
  const auto& w = config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Lurafe");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 1280u);
  EXPECT_EQ(w.height, 800u);
  EXPECT_EQ(w.min_width, 900u);
  EXPECT_EQ(w.min_height, 600u);
  EXPECT_FALSE(w.visible);
  EXPECT_TRUE(w.center);
  ASSERT_EQ(config.updater.endpoints.size(), 1u);
  EXPECT_TRUE(config.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(config.updater.endpoints[0].ends_with("/latest.json"));
  // Only the key's length is checked.
  EXPECT_EQ(config.updater.pubkey.size(), 152u);
}

}  // namespace
}  // namespace lurafe::app
