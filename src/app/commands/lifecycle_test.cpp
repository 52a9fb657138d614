// The lifecycle commands driven through the command table on a real runtime, with a temporary library,
// a recording page connection, and the stand-in desktop.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "app/commands/lifecycle.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/commands/command_test_support.h"
#include "base/test_support.h"

#include "runtime/runtime.h"
#include "scene/components/app_writers.h"
#include "scene/state/edit.h"
#include "storage/test_support.h"

extern char** environ;

namespace lurafe::app::commands {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

using testing::RecordingHub;

struct Lifecycle : ::testing::Test {
  runtime::Runtime rt{{.worker_threads = 4}};
  runtime::StateRegistry states;
  std::shared_ptr<RecordingHub> hub = std::make_shared<RecordingHub>();
  AppHandle app{states, rt.executor(), hub};
  storage::testing::TempDir dir;
  std::shared_ptr<testing::FakeDesktop> canvas = std::make_shared<testing::FakeDesktop>();
  CommandTable table = [] {
    CommandTable t;
    register_lifecycle_commands(t);
    return t;
  }();

  void SetUp() override {
    states.manage(std::make_shared<CurrentProject>());
    states.manage(std::make_shared<ProjectLibrary>(ProjectLibrary{dir.path()}));
    states.manage(std::make_shared<Processing>());
    states.manage(std::make_shared<CanvasChannel>());
    states.manage(std::make_shared<JobChannel>());
    states.manage(std::make_shared<ProjectChannel>());
    states.manage(std::make_shared<Initialization>());
    states.manage(std::static_pointer_cast<desktop::Desktop>(canvas));
  }
  void TearDown() override { rt.block_on(close_open_project(app)); }

  shell::IpcReply call(const std::string& name, json args = json::object()) {
    Call c(shell::IpcRequest{name, args.dump(), false, "main"}, app);
    return rt.block_on(table.body(*Dispatcher::match(name))(c));
  }
  // The reply's JSON, failing the test on an error reply.
  json ok(const std::string& name, json args = json::object()) {
    shell::IpcReply r = call(name, std::move(args));
    EXPECT_NE(r.kind, shell::IpcReply::Kind::Error) << name << ": " << r.text;
    return r.kind == shell::IpcReply::Kind::Error ? json() : json::parse(r.text);
  }
  std::string error(const std::string& name, json args = json::object()) {
    shell::IpcReply r = call(name, std::move(args));
    EXPECT_EQ(r.kind, shell::IpcReply::Kind::Error) << name << " answered " << r.text;
    return r.text;
  }
  void subscribe(int base) {
    states.state<Initialization>().gate.open();
    ok("subscribe", {{"onCanvas", fmt::format("__CHANNEL__:{}", base)},
                     {"onJob", fmt::format("__CHANNEL__:{}", base + 1)},
                     {"onProject", fmt::format("__CHANNEL__:{}", base + 2)}});
  }
  // Adds a page to the open project through its session.
  void add_page(std::string label) {
    auto guard = rt.block_on(states.state<CurrentProject>().slot.lock());
    OpenProject& p = **guard;
    scene::SceneEdit edit = p.session.current_snapshot()->edit();
    ASSERT_TRUE(edit.create_page(scene::Page{std::move(label), 800, 1200}, scene::SiblingPosition::end()));
    ASSERT_TRUE(rt.block_on(p.commit_patch(*scene::SceneEdit::finish(std::move(edit)))));
    p.repair_active_page();
  }
};

using lurafe::test::jq;

TEST_F(Lifecycle, NothingOpen) {
  EXPECT_EQ(call("get_project").text, "null");
  EXPECT_EQ(call("get_page").text, "null");
  EXPECT_EQ(error("get_pages"), "no project is open");
  subscribe(10);
  EXPECT_EQ(call("close_project").text, "null");
  ASSERT_EQ(hub->on(10).size(), 1u);
  // Clearing installs the absence of a frame, which is the canvas's first generation.
  EXPECT_EQ(hub->on(10)[0], R"({"page":null,"revision":null,"generation":1,"size":[0,0],"element_frames":[],"texts":[]})");
  EXPECT_EQ(hub->on(12), std::vector<std::string>{"null"});
}

TEST_F(Lifecycle, SubscribeWaitsForStartupAndTheLatestChannelsWin) {
  std::promise<shell::IpcReply> answer;
  auto future = answer.get_future();
  std::thread t([&] {
    Call c(shell::IpcRequest{"subscribe", R"({"onCanvas":"__CHANNEL__:1","onJob":"__CHANNEL__:2","onProject":"__CHANNEL__:3"})", false, "main"}, app);
    answer.set_value(rt.block_on(table.body(*Dispatcher::match("subscribe"))(c)));
  });
  EXPECT_EQ(future.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_FALSE(states.state<CanvasChannel>().get());
  states.state<Initialization>().gate.open();
  const shell::IpcReply r = future.get();
  t.join();
  EXPECT_EQ(r.text,
            R"({"jobs":[],"canvas":{"page":null,"revision":null,"generation":0,"size":[0,0],"element_frames":[],"texts":[]}})");

  subscribe(20);  // takes over
  ok("create_project", {{"name", "Tales"}});
  EXPECT_TRUE(hub->on(3).empty());
  EXPECT_EQ(hub->on(22).size(), 1u);
  // A failing send empties the slot: nothing more goes out until the next subscribe.
  hub->set_broken(22, true);
  ok("close_project");
  EXPECT_FALSE(states.state<ProjectChannel>().get());
  hub->set_broken(22, false);
  ok("open_project", {{"name", "Tales"}});
  EXPECT_EQ(hub->on(22).size(), 1u);
}

TEST_F(Lifecycle, ProjectInfoAndPages) {
  subscribe(1);
  ok("create_project", {{"name", " Tales "}});
  add_page("1");
  add_page("2");
  const std::string info = call("get_project").text;
  EXPECT_EQ(jq("keys_unsorted", info),
            R"(["name","revision","active_page","can_undo","can_redo","target_language","editions","source_language","model","notes","translate_in_order","webtoon"])");
  EXPECT_EQ(jq("[.name,.revision,.can_undo,.can_redo,.target_language,.editions,.source_language,.model,.notes,.translate_in_order,.webtoon]", info),
            R"(["Tales",2,false,false,"en",[],"ja",null,"",true,null])");
  const json pages = ok("get_pages");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(jq(".active_page", info), "\"" + pages[0]["id"].get<std::string>() + "\"");
  // Byte for byte the compact form, as the replies always had it.
  EXPECT_EQ(info, R"({"name":"Tales","revision":2,"active_page":")" + pages[0]["id"].get<std::string>() +
                      R"(","can_undo":false,"can_redo":false,"target_language":"en","editions":[],)"
                      R"("source_language":"ja","model":null,"notes":"","translate_in_order":true,"webtoon":null})");
  for (const char* command : {"get_pages", "get_page", "get_project"}) {
    const std::string text = call(command).text;
    EXPECT_EQ(nlohmann::ordered_json::parse(text).dump(), text) << command;
  }
  EXPECT_EQ(pages[1]["label"], "2");
  const json page = ok("get_page");
  EXPECT_EQ(page["id"], pages[0]["id"]);
  EXPECT_EQ(page["size"], (json{{"width", 800.0}, {"height", 1200.0}}));
  // The create pushed the canvas and the project (revision 0, before the pages were added).
  ASSERT_EQ(hub->on(3).size(), 1u);
  EXPECT_EQ(jq(".revision", hub->on(3)[0]), "0");
}

TEST_F(Lifecycle, ASwitchForgetsTheFramesOfThePreviousProject) {
  subscribe(1);
  ok("create_project", {{"name", "A"}});
  add_page("1");
  ok("close_project");
  // A copy of the folder: the same page ids at the same revision, which is all a frame is known by.
  fs::copy(dir.path() / "A.lurafe", dir.path() / "B.lurafe", fs::copy_options::recursive);
  ok("open_project", {{"name", "A"}});
  const int renders = canvas->scripted->renders, clears = canvas->scripted->cache_clears;
  const wire::CanvasState a = canvas->canvas_state();
  ASSERT_TRUE(a.page);
  EXPECT_EQ(canvas->cached_frames(), 1u) << "the shown frame waits in the page-frame cache";

  ok("open_project", {{"name", "B"}});
  const wire::CanvasState b = canvas->canvas_state();
  EXPECT_EQ(b.page, a.page);
  EXPECT_EQ(b.revision, a.revision);
  EXPECT_GT(b.generation, a.generation);
  EXPECT_EQ(canvas->scripted->renders, renders + 1) << "B's page is rendered anew, not taken from A's frames";
  EXPECT_EQ(canvas->scripted->cache_clears, clears + 1) << "the renderer's frame caches are emptied too";
  EXPECT_EQ(canvas->cached_frames(), 1u) << "only B's frame";
}

TEST_F(Lifecycle, OpenCreateAndSwitch) {
  subscribe(1);
  ok("create_project", {{"name", "A"}});
  const std::string a = (dir.path() / "A.lurafe").string();
  EXPECT_EQ(error("open_project", {{"name", "A"}}), "failed to open " + a + ": project is already open for writing");
  EXPECT_EQ(error("create_project", {{"name", "A"}}),
            "failed to create " + a + ": invalid storage data: project already contains a state");
  EXPECT_EQ(error("open_project", {{"name", "missing"}}),
            "failed to open " + (dir.path() / "missing.lurafe").string() + ": not a Lurafe project");
  EXPECT_EQ(ok("get_project")["name"], "A");  // the failed calls left A open

  ok("create_project", {{"name", "B"}});
  EXPECT_EQ(ok("get_project")["name"], "B");
  EXPECT_TRUE(fs::exists(dir.path() / "A.lurafe" / "summary.json")) << "A was summarized when B took over";
  ok("open_project", {{"name", " A "}});
  EXPECT_EQ(ok("get_project")["name"], "A");
  EXPECT_EQ(ok("project_folder", {{"name", "B"}}), (dir.path() / "B.lurafe").string());

  const json shelf = ok("list_projects");
  ASSERT_EQ(shelf.size(), 2u);
}

TEST_F(Lifecycle, RenameChecksFirstAndReopens) {
  subscribe(1);
  ok("create_project", {{"name", "Other"}});
  ok("create_project", {{"name", "Tales"}});
  add_page("1");
  hub->clear();

  // A taken name is refused before the open project is touched.
  EXPECT_EQ(error("rename_project", {{"name", "Tales"}, {"newName", "Other"}}),
            "a project named \"Other\" already exists");
  EXPECT_TRUE(hub->on(3).empty());
  EXPECT_EQ(ok("get_project")["revision"], 1);

  // A job on the open project refuses the rename.
  const JobId fake_job = testing::register_fake_job(states.state<Processing>());
  EXPECT_EQ(error("rename_project", {{"name", "Tales"}, {"newName", "Sagas"}}),
            "a project cannot be renamed while it is translating");
  testing::unregister_fake_job(states.state<Processing>(), fake_job);

  EXPECT_EQ(ok("rename_project", {{"name", "Tales"}, {"newName", " Sagas "}}), "Sagas");
  EXPECT_TRUE(fs::exists(dir.path() / "Sagas.lurafe"));
  EXPECT_FALSE(fs::exists(dir.path() / "Tales.lurafe"));
  const json info = ok("get_project");
  EXPECT_EQ(info["name"], "Sagas");
  EXPECT_EQ(info["can_undo"], false);
  // Closed (canvas, null), then reopened (canvas, info).
  const auto pushes = hub->on(3);
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(pushes[0], "null");

  EXPECT_EQ(ok("rename_project", {{"name", "Sagas"}, {"newName", "SAGAS"}}), "SAGAS");
  EXPECT_EQ(ok("get_project")["name"], "SAGAS");
  // A project that is not open: renamed without any push.
  hub->clear();
  EXPECT_EQ(ok("rename_project", {{"name", "Other"}, {"newName", "Else"}}), "Else");
  EXPECT_TRUE(hub->on(3).empty());
}

// Holds `lock` with flock(1) until the returned descriptor is closed.
struct LockHolder {
  pid_t pid = -1;
  int feed = -1;
  explicit LockHolder(const fs::path& lock) {
    int p[2];
    if (::pipe(p) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[0], 0);
    posix_spawn_file_actions_addclose(&fa, p[1]);
    const std::string path = lock.string();
    char* argv[] = {const_cast<char*>("flock"), const_cast<char*>(path.c_str()), const_cast<char*>("cat"), nullptr};
    ::posix_spawnp(&pid, "flock", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(p[0]);
    feed = p[1];
    for (int i = 0; i < 200; ++i) {  // until the child holds it
      int status = 0;
      storage::testing::run("flock -n " + path + " true", &status);
      if (status != 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~LockHolder() {
    ::close(feed);
    int status;
    ::waitpid(pid, &status, 0);
  }
};

TEST_F(Lifecycle, DeleteClosesTheOpenProjectAndRespectsLocks) {
  subscribe(1);
  ok("create_project", {{"name", "Kept"}});
  ok("create_project", {{"name", "Gone"}});
  EXPECT_EQ(call("delete_project", {{"name", " Gone "}}).text, "null");
  EXPECT_FALSE(fs::exists(dir.path() / "Gone.lurafe"));
  EXPECT_EQ(call("get_project").text, "null");
  EXPECT_EQ(hub->on(3).back(), "null");

  {
    LockHolder held(dir.path() / "Kept.lurafe" / "project.lock");
    EXPECT_EQ(error("delete_project", {{"name", "Kept"}}), "project is already open for writing");
    EXPECT_TRUE(fs::exists(dir.path() / "Kept.lurafe" / "state-a.luf"));
  }
  EXPECT_EQ(call("delete_project", {{"name", "Kept"}}).text, "null");
  EXPECT_FALSE(fs::exists(dir.path() / "Kept.lurafe"));
  const std::string missing = error("delete_project", {{"name", "Kept"}});
  EXPECT_NE(missing.find("does not exist"), std::string::npos) << missing;
  EXPECT_EQ(error("project_folder", {{"name", ""}}), "project name cannot be empty");
}

void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// "Real.lurafe" and "Real.LURAFE" are two folders: the shelf shows one card, a name leads to one folder,
// and the open project is the one of its own folder, whatever other folder shares its name.
TEST_F(Lifecycle, ProjectsAreKnownByTheirFolder) {
  subscribe(1);
  ok("create_project", {{"name", "Real"}});
  ok("close_project");
  const fs::path real = dir.path() / "Real.lurafe", upper = dir.path() / "Real.LURAFE";
  write_file(upper / "state-a.luf", "garbage");
  const std::string summary = lurafe::test::read_text(real / "summary.json");

  const json cards = ok("list_projects");
  ASSERT_EQ(cards.size(), 1u) << cards.dump();
  EXPECT_EQ(cards[0]["name"], "Real");
  EXPECT_EQ(lurafe::test::read_text(real / "summary.json"), summary);
  EXPECT_FALSE(fs::exists(upper / "summary.json"));

  ok("open_project", {{"name", "Real"}});
  EXPECT_EQ(call("delete_project", {{"name", "Real"}}).text, "null");
  EXPECT_FALSE(fs::exists(real));
  EXPECT_EQ(lurafe::test::read_text(upper / "state-a.luf"), "garbage");
  EXPECT_EQ(call("get_project").text, "null");
  fs::remove_all(upper);

  // A project whose folder exists only in another letter case is opened from that folder, and a new
  // project of its name is refused.
  ok("create_project", {{"name", "Solo"}});
  ok("close_project");
  const fs::path solo = dir.path() / "Solo.lurafe", solo_upper = dir.path() / "Solo.LURAFE";
  fs::rename(solo, solo_upper);
  ok("open_project", {{"name", "Solo"}});
  EXPECT_EQ(error("create_project", {{"name", "Solo"}}), "a project named \"Solo\" already exists");
  EXPECT_FALSE(fs::exists(solo));
  // Another project appears under the exact name: deleting the name deletes that one and leaves the open
  // project (in its own folder) open.
  fs::create_directories(solo);
  fs::copy_file(solo_upper / "state-a.luf", solo / "state-a.luf");
  EXPECT_EQ(call("delete_project", {{"name", "Solo"}}).text, "null");
  EXPECT_FALSE(fs::exists(solo));
  EXPECT_TRUE(fs::exists(solo_upper / "state-a.luf"));
  EXPECT_EQ(jq(".name", call("get_project").text), "\"Solo\"");
  EXPECT_EQ(json::parse(call("project_folder", {{"name", "Solo"}}).text), solo_upper.string());
}

// Pipes and devices in project folders: every call answers at once, and the other projects open.
TEST_F(Lifecycle, SpecialFilesInProjectFoldersNeverHangACall) {
  for (const char* name : {"Good", "HalfPiped", "Piped", "Zero"}) {
    ok("create_project", {{"name", name}});
  }
  ok("close_project");
  const fs::path half = dir.path() / "HalfPiped.lurafe";
  fs::rename(half / "state-a.luf", half / "state-b.luf");
  ASSERT_EQ(::mkfifo((half / "state-a.luf").c_str(), 0644), 0);
  fs::remove(dir.path() / "Piped.lurafe" / "summary.json");
  ASSERT_EQ(::mkfifo((dir.path() / "Piped.lurafe" / "summary.json").c_str(), 0644), 0);
  fs::remove(dir.path() / "Zero.lurafe" / "summary.json");
  fs::create_symlink("/dev/zero", dir.path() / "Zero.lurafe" / "summary.json");
  ok("open_project", {{"name", "Good"}});

  const auto within = [&](const std::string& name, json args) {
    auto answer = std::async(std::launch::async, [&, args] { return call(name, args); });
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // Let a reader stuck on a pipe go on, so that the test can end.
      for (const fs::path& fifo : {half / "state-a.luf", dir.path() / "Piped.lurafe" / "summary.json"}) {
        for (int i = 0; i < 50; ++i) {
          const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
          if (fd >= 0) ::close(fd);
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
      ADD_FAILURE() << name << " did not answer";
    }
    return answer.get();
  };
  const shell::IpcReply cards = within("list_projects", json::object());
  ASSERT_NE(cards.kind, shell::IpcReply::Kind::Error) << cards.text;
  EXPECT_EQ(jq("map(.name) | sort", cards.text), R"(["Good","HalfPiped","Piped","Zero"])");
  for (const char* name : {"HalfPiped", "Piped", "Zero", "Good"}) {
    const shell::IpcReply opened = within("open_project", {{"name", name}});
    EXPECT_NE(opened.kind, shell::IpcReply::Kind::Error) << name << ": " << opened.text;
  }
}

// Only a project is deleted: a folder named like one but holding no state file stays whole.
TEST_F(Lifecycle, DeleteRefusesAFolderThatIsNoProject) {
  const fs::path x = dir.path() / "X.lurafe";
  write_file(x / "notes.txt", "mine");
  write_file(x / "sub" / "page.png", "png");
  EXPECT_EQ(error("delete_project", {{"name", "X"}}), "failed to delete " + x.string() + ": not a Lurafe project");
  EXPECT_EQ(lurafe::test::read_text(x / "notes.txt"), "mine");
  EXPECT_EQ(lurafe::test::read_text(x / "sub" / "page.png"), "png");
  EXPECT_FALSE(fs::exists(x / "project.lock"));
}

// Page sizes are finite and positive but unbounded: a height beyond 32 bits never matches a stored
// slice height by wrapping around.
TEST_F(Lifecycle, WebtoonCheckSaturatesPageSizes) {
  ok("create_project", {{"name", "Strip"}});
  {
    auto guard = rt.block_on(states.state<CurrentProject>().slot.lock());
    OpenProject& p = **guard;
    scene::SceneEdit edit = p.session.current_snapshot()->edit();
    ASSERT_TRUE(edit.create_page(scene::Page{"1", 800, 5e9}, scene::SiblingPosition::end()));
    // 5e9 wrapped to 32 bits.
    ASSERT_TRUE(scene::app::write_project_webtoon(edit, scene::Webtoon{800, {}, {705'032'704u}}));
    ASSERT_TRUE(rt.block_on(p.commit_patch(*scene::SceneEdit::finish(std::move(edit)))));
  }
  EXPECT_EQ(jq(".webtoon.slices_fit", call("get_project").text), "false");
}

}  // namespace
}  // namespace lurafe::app::commands
