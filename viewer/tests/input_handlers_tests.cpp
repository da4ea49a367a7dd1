/*
 * Checks how key, mouse button, iconify and drop events become calls on an input_target, and how
 * imgui_input carries input on to an ImGui context. The fake target and its effect manager append
 * to one shared list of strings, so a test compares the order of the calls as well as the calls
 * themselves. Input for ImGui waits in a scheduler queue: a test posts it through the callbacks,
 * runs the queue's tasks in place of the render thread, and then reads the context or the getters.
 */
#include "imgui_input.hpp"
#include "input_handlers.hpp"

#include <zyk/async/schedulers.hpp>
#include <zyk/testing/temp_folder.hpp>

#include <GLFW/glfw3.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zyk::interfaces::effect_player_playback_state;
using zyk::viewer::imgui_input;
using zyk::viewer::input_target;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// An effect with a url and no behaviour: tests vary the url to choose what a reload finds on
// screen.
class fake_effect : public zyk::interfaces::effect
{
public:
    explicit fake_effect(std::string url) : m_url(std::move(url)) {}
    std::string url() override { return m_url; }
    void call_js_method(const std::string&, const std::string&) override {}
    void reset_frame_time() override {}

private:
    std::string m_url;
};

// Writes every call into the shared call log.
class fake_effect_manager : public zyk::interfaces::effect_manager
{
public:
    // Keeps a reference to the caller's list, which must outlive the manager.
    explicit fake_effect_manager(std::vector<std::string>& calls) : m_calls(calls) {}

    void add_error_listener(const std::shared_ptr<zyk::interfaces::error_listener>&) override {}
    void remove_error_listener(const std::shared_ptr<zyk::interfaces::error_listener>&) override {}
    void add_effect_info_listener(const std::shared_ptr<zyk::interfaces::effect_info_listener>&) override {}
    void remove_effect_info_listener(const std::shared_ptr<zyk::interfaces::effect_info_listener>&) override {}
    void add_effect_event_listener(const std::shared_ptr<zyk::interfaces::effect_event_listener>&) override {}
    void remove_effect_event_listener(const std::shared_ptr<zyk::interfaces::effect_event_listener>&) override {}
    void add_effect_activated_listener(const std::shared_ptr<zyk::interfaces::effect_activated_listener>&) override {}
    void remove_effect_activated_listener(
        const std::shared_ptr<zyk::interfaces::effect_activated_listener>&) override
    {
    }
    std::shared_ptr<zyk::interfaces::effect> load(const std::string& url) override
    {
        m_calls.push_back("load " + url);
        return nullptr;
    }
    // Logs the request and leaves current_effect alone, so a load does not change what is on
    // screen; a test sets that by hand. The log text differs from that of load, so an expected
    // list also tells which of the two was called.
    std::shared_ptr<zyk::interfaces::effect> load_async(const std::string& url) override
    {
        m_calls.push_back("load_async " + url);
        return nullptr;
    }
    void unload(const std::shared_ptr<zyk::interfaces::effect>&) override {}
    std::shared_ptr<zyk::interfaces::effect> current() override { return current_effect; }
    void reserved_1() override {}
    void reserved_2() override {}
    void set_effect_volume(float) override {}
    void set_effect_size(int, int) override {}
    void set_render_surface(void*) override {}
    void stop_loading() override { m_calls.emplace_back("stop_loading"); }

    // Public so that a test can put an effect on screen directly; null means there is none.
    std::shared_ptr<zyk::interfaces::effect> current_effect;

private:
    std::vector<std::string>& m_calls;
};

// Records what the handlers ask for and carries none of it out: play and pause leave `state` as
// the test set it, so a handler that asks for the state again gets the same answer.
class fake_target : public input_target
{
public:
    effect_player_playback_state playback_state() override { return state; }
    void playback_play() override { calls.emplace_back("play"); }
    void playback_pause() override { calls.emplace_back("pause"); }
    std::shared_ptr<zyk::interfaces::effect_manager> effect_manager() override { return manager; }
    // Writes no log entry of its own; the entry comes from the manager's load_async. The url kept
    // in `chosen` is what tells a load through the target from one made on the manager directly.
    void load_effect(const std::string& url) override
    {
        chosen = url;
        manager->load_async(url);
    }
    std::string chosen_effect() override { return chosen; }
    void start_render_thread() override { calls.emplace_back("start_render_thread"); }
    void stop_render_thread() override { calls.emplace_back("stop_render_thread"); }
    void set_title_suffix(const std::string& suffix) override { calls.push_back("title '" + suffix + "'"); }
    void serialize_frame_data() override { calls.emplace_back("serialize_frame_data"); }
    void start_offline_processing(const fs::path& path) override { calls.push_back("process " + path.string()); }
    imgui_input* ui_input() override { return ui; }

    // Must stay declared before `manager`, whose initialiser binds a reference to it: members are
    // built in order of declaration and destroyed in reverse. A copied target would share the
    // manager and so log into the first target's list.
    std::vector<std::string> calls;
    std::string chosen;
    effect_player_playback_state state = effect_player_playback_state::playing;
    std::shared_ptr<fake_effect_manager> manager = std::make_shared<fake_effect_manager>(calls);
    // Null unless a test sets it, so the handlers have to work without a ui too.
    imgui_input* ui = nullptr;
};

constexpr int none = 0;
constexpr int ctrl = GLFW_MOD_CONTROL;

// One key event, with the player's state before it and the log it must leave.
struct key_case
{
    const char* name;
    effect_player_playback_state state;
    int key;
    int action;
    int modifiers;
    // The whole log in order, not a part of it; an empty list demands that nothing was called.
    std::vector<std::string> calls;
};

// Resuming asks for the render thread before play, whichever way the player was paused, since
// Ctrl+P stops that thread and plain P does not. The row with Ctrl and Shift together shows that a
// further modifier does not change what P does while paused.
TEST(input_handlers, keys_switch_playback_reload_and_record)
{
    using enum effect_player_playback_state;
    const std::vector<key_case> cases = {
        {"P pauses", playing, GLFW_KEY_P, GLFW_PRESS, none, {"pause", "title 'Paused'"}},
        {"P plays", paused, GLFW_KEY_P, GLFW_PRESS, none, {"start_render_thread", "play", "title ''"}},
        {"P plays a stopped player", stopped, GLFW_KEY_P, GLFW_PRESS, none,
            {"start_render_thread", "play", "title ''"}},
        {"Ctrl+P pauses and stops the render thread", playing, GLFW_KEY_P, GLFW_PRESS, ctrl,
            {"pause", "stop_render_thread", "title 'Paused'"}},
        {"Ctrl+P while paused resumes like P", paused, GLFW_KEY_P, GLFW_PRESS, ctrl | GLFW_MOD_SHIFT,
            {"start_render_thread", "play", "title ''"}},
        {"holding P repeats nothing", playing, GLFW_KEY_P, GLFW_REPEAT, none, {}},
        {"releasing P does nothing", playing, GLFW_KEY_P, GLFW_RELEASE, none, {}},
        // The reads of an activation under way stop first: it holds the
        // effects until it ends.
        {"R reloads the current effect", playing, GLFW_KEY_R, GLFW_PRESS, none,
            {"stop_loading", "load_async /fx/current"}},
        {"Shift+R reloads too", playing, GLFW_KEY_R, GLFW_PRESS, GLFW_MOD_SHIFT,
            {"stop_loading", "load_async /fx/current"}},
        {"Ctrl+R toggles recording", playing, GLFW_KEY_R, GLFW_PRESS, ctrl, {"serialize_frame_data"}},
        {"holding Ctrl+R toggles once", playing, GLFW_KEY_R, GLFW_REPEAT, ctrl, {}},
        {"other keys do nothing", playing, GLFW_KEY_Q, GLFW_PRESS, ctrl, {}},
        {"an unknown key does nothing", playing, GLFW_KEY_UNKNOWN, GLFW_PRESS, none, {}},
    };
    for (const auto& c : cases) {
        // A new target for each row, so that its log holds the calls of that row alone.
        fake_target target;
        target.state = c.state;
        target.manager->current_effect = std::make_shared<fake_effect>("/fx/current");
        zyk::viewer::on_key(target, c.key, 0, c.action, c.modifiers);
        EXPECT_THAT(target.calls, ElementsAreArray(c.calls)) << c.name;
    }
}

// With no effect on screen and none chosen there is no url to load, yet loading under way is still
// stopped: one stop_loading comes from the key and one from the middle button.
TEST(input_handlers, reload_without_current_effect_loads_nothing)
{
    fake_target target;
    zyk::viewer::on_key(target, GLFW_KEY_R, 0, GLFW_PRESS, none);
    zyk::viewer::on_mouse_button(target, GLFW_MOUSE_BUTTON_MIDDLE, GLFW_RELEASE, none);
    EXPECT_THAT(target.calls, ElementsAre("stop_loading", "stop_loading"));
}

// The built-in camera effect on screen stands in for the chosen effect once
// that stopped (or failed when it was shown): a reload loads the chosen one
// again, and it stays the chosen one.
TEST(input_handlers, reload_after_a_stop_loads_the_chosen_effect_again)
{
    fake_target target;
    target.chosen = "/fx/stopped";
    target.manager->current_effect = std::make_shared<fake_effect>("");
    zyk::viewer::on_key(target, GLFW_KEY_R, 0, GLFW_PRESS, none);
    // The second reload, by the other input, finds the same url, so the first one did not replace
    // the choice with the effect on screen.
    zyk::viewer::on_mouse_button(target, GLFW_MOUSE_BUTTON_MIDDLE, GLFW_RELEASE, none);
    EXPECT_THAT(target.calls,
        ElementsAre("stop_loading", "load_async /fx/stopped", "stop_loading", "load_async /fx/stopped"));
    EXPECT_EQ(target.chosen, "/fx/stopped");

    // An effect of its own on screen is reloaded, and becomes the chosen one.
    target.calls.clear();
    target.manager->current_effect = std::make_shared<fake_effect>("/fx/shown");
    zyk::viewer::on_key(target, GLFW_KEY_R, 0, GLFW_PRESS, none);
    EXPECT_THAT(target.calls, ElementsAre("stop_loading", "load_async /fx/shown"));
    // The fake sets `chosen` in load_effect alone, so this also proves that the reload went
    // through the target and not straight to the manager.
    EXPECT_EQ(target.chosen, "/fx/shown");
}

TEST(input_handlers, middle_button_reloads_on_release_only)
{
    struct button_case
    {
        int button;
        int action;
        bool reloads;
    };
    const std::vector<button_case> cases = {
        {GLFW_MOUSE_BUTTON_MIDDLE, GLFW_RELEASE, true},
        {GLFW_MOUSE_BUTTON_MIDDLE, GLFW_PRESS, false},
        {GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, false},
        {GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE, false},
    };
    for (const auto& c : cases) {
        fake_target target;
        target.manager->current_effect = std::make_shared<fake_effect>("");
        zyk::viewer::on_mouse_button(target, c.button, c.action, none);
        // The url on screen is empty and nothing is chosen, so the entry ends after the space. An
        // effect with an empty url is still loaded, unlike a null current effect, which loads
        // nothing.
        const std::vector<std::string> reload{"stop_loading", "load_async "};
        EXPECT_EQ(target.calls, c.reloads ? reload : std::vector<std::string>{})
            << c.button << " " << c.action;
    }
}

// The player is already paused here and the fake keeps it so, yet both calls are made: neither
// handler makes its call depend on the playback state.
TEST(input_handlers, iconify_pauses_and_restore_plays_whatever_the_state_was)
{
    fake_target target;
    target.state = effect_player_playback_state::paused;
    zyk::viewer::on_iconify(target, GLFW_TRUE);
    zyk::viewer::on_iconify(target, GLFW_FALSE);
    EXPECT_THAT(target.calls, ElementsAre("pause", "play"));
}

class drop_test : public ::testing::Test
{
protected:
    void drop(const std::vector<std::string>& paths)
    {
        // Holds pointers into the strings of `paths`, which stay valid through the on_drop call
        // below.
        std::vector<const char*> raw;
        for (const auto& p : paths) {
            raw.push_back(p.c_str());
        }
        zyk::viewer::on_drop(target, static_cast<int>(raw.size()), raw.data());
    }
    std::string path(const std::string& relative) const { return (folder.path() / relative).string(); }

    zyk::testing::temp_folder folder;
    fake_target target;
};

// A folder with a config.json is loaded itself, but an entry inside it with the folder's own name
// goes first: "both" has the two and gives both/both. That entry need not be a folder with a
// config.json, as the plain file named/named shows.
TEST_F(drop_test, effect_folders_are_loaded)
{
    folder.write("fx/config.json", "{}");
    folder.write("pack/pack/config.json", "{}");
    folder.write("named/named", "");
    folder.write("both/both/config.json", "{}");
    folder.write("both/config.json", "{}");
    // UTF-8 bytes, to show that a name outside ASCII arrives unchanged. A hex escape takes in
    // every hex digit after it, so a letter from a to f straight after one would become part of
    // it.
    folder.write("\xC3\xA9t\xC3\xA9/config.json", "{}");

    drop({path("fx")});
    drop({path("pack")});
    // The slash at the end neither hides the folder's name nor is doubled when the inner name is
    // joined on.
    drop({path("pack") + "/"});
    drop({path("named")});
    drop({path("both")});
    drop({path("\xC3\xA9t\xC3\xA9")});
    EXPECT_THAT(target.calls,
        ElementsAre("load_async " + path("fx"), "load_async " + path("pack/pack"),
            "load_async " + path("pack") + "/pack", "load_async " + path("named/named"),
            "load_async " + path("both/both"), "load_async " + path("\xC3\xA9t\xC3\xA9")));
}

// A path that is no effect goes to offline processing as it was dropped, with its closing slash if
// it has one. Of several paths the first alone counts, so notes.txt leaves no entry, and a missing
// file is passed on like any other.
TEST_F(drop_test, other_paths_are_processed_offline)
{
    folder.write("shots/a.png", "");
    folder.write("photo.jpg", "");
    folder.write("notes.txt", "");
    fs::create_directory(folder.path() / "empty");

    drop({path("shots")});
    drop({path("empty") + "/"});
    drop({path("photo.jpg"), path("notes.txt")});
    drop({path("missing.png")});
    EXPECT_THAT(target.calls,
        ElementsAre("process " + path("shots"), "process " + path("empty") + "/", "process " + path("photo.jpg"),
            "process " + path("missing.png")));
}

TEST_F(drop_test, empty_drops_do_nothing)
{
    // The array is null, so the count has to be looked at before any element is read.
    zyk::viewer::on_drop(target, 0, nullptr);
    // An empty first path ends the drop; the second path is not tried in its place.
    const char* empty[] = {"", "/tmp"};
    zyk::viewer::on_drop(target, 2, empty);
    EXPECT_THAT(target.calls, IsEmpty());
}

TEST_F(drop_test, unreadable_path_is_reported_and_not_passed_on)
{
    // A symbolic link to itself cannot be followed: its status fails with
    // another error than "not found".
    fs::create_symlink(folder.path() / "loop", folder.path() / "loop");
    // A missing path counts as an answer and is passed on, while any other failure to read the
    // status is thrown to the caller.
    EXPECT_THROW(drop({path("loop")}), fs::filesystem_error);

    ::testing::internal::CaptureStdout();
    // The same drop again, now through run_logged, which must catch the exception and print it
    // under the given name.
    zyk::viewer::run_logged("on_drop", [&] { drop({path("loop")}); });
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("error: on_drop: "));
    EXPECT_THAT(out, HasSubstr("status"));
    // Covers both drops: the failure came before any call on the target.
    EXPECT_THAT(target.calls, IsEmpty());
}

TEST(input_handlers, run_logged_reports_every_kind_of_exception)
{
    ::testing::internal::CaptureStdout();
    zyk::viewer::run_logged("on_key", [] { throw std::runtime_error("no folder"); });
    // An int is no std::exception and has no message, so the log can say no more than "unknown
    // error".
    zyk::viewer::run_logged("on_key", [] { throw 7; });
    zyk::viewer::run_logged("on_key", [] {});
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("error: on_key: no folder\n"));
    EXPECT_THAT(out, HasSubstr("error: on_key: unknown error\n"));
}

class ui_input_test : public ::testing::Test
{
protected:
    // The window state is focused, a framebuffer of 0 by 960 and a window of 640 by 480; the zero
    // is there for the check of the framebuffer width.
    ui_input_test() : context(ImGui::CreateContext()), ui(queue, nullptr, context, {true, 0, 960, 640, 480}) {}
    // The body runs before the members are destroyed, so `ui` outlives the context it was given.
    ~ui_input_test() override { ImGui::DestroyContext(context); }

    // GetIO answers for the current context, which is global to ImGui, so the fixture's own is
    // selected at each call.
    ImGuiIO& io()
    {
        ImGui::SetCurrentContext(context);
        return ImGui::GetIO();
    }

    // Declared before `ui`, as is the context, because `ui` is built from both.
    async::fifo_scheduler queue;
    ImGuiContext* context;
    imgui_input ui;
};

TEST_F(ui_input_test, starts_from_the_window_state_with_the_key_map_and_clipboard)
{
    EXPECT_TRUE(ui.focused());
    EXPECT_EQ(ui.window_width(), 640);
    EXPECT_EQ(ui.window_height(), 480);
    // A width of 0 reads as 1, while the height of 960 comes back as given.
    EXPECT_EQ(ui.framebuffer_width(), 1);
    EXPECT_EQ(ui.framebuffer_height(), 960);
    EXPECT_EQ(ui.mouse_wheel(), 0.0F);
    EXPECT_FALSE(ui.mouse_pressed(GLFW_MOUSE_BUTTON_MIDDLE));

    // GLFW's key codes as plain numbers, letters being their capital's ASCII code. KeyMap turns an
    // ImGui key into an index of KeysDown, so a wrong entry would make ImGui watch another key.
    const std::vector<std::pair<ImGuiKey, int>> mapped = {{ImGuiKey_Tab, 258}, {ImGuiKey_LeftArrow, 263},
        {ImGuiKey_RightArrow, 262}, {ImGuiKey_UpArrow, 265}, {ImGuiKey_DownArrow, 264}, {ImGuiKey_PageUp, 266},
        {ImGuiKey_PageDown, 267}, {ImGuiKey_Home, 268}, {ImGuiKey_End, 269}, {ImGuiKey_Delete, 261},
        {ImGuiKey_Backspace, 259}, {ImGuiKey_Enter, 257}, {ImGuiKey_Escape, 256}, {ImGuiKey_A, 65},
        {ImGuiKey_C, 67}, {ImGuiKey_V, 86}, {ImGuiKey_X, 88}, {ImGuiKey_Y, 89}, {ImGuiKey_Z, 90}};
    for (const auto& [ui_key, glfw_key] : mapped) {
        EXPECT_EQ(io().KeyMap[ui_key], glfw_key) << ui_key;
    }
    for (const ImGuiKey unmapped : {ImGuiKey_Insert, ImGuiKey_Space, ImGuiKey_KeyPadEnter}) {
        EXPECT_EQ(io().KeyMap[unmapped], -1) << unmapped;
    }
    EXPECT_NE(io().GetClipboardTextFn, nullptr);
    EXPECT_NE(io().SetClipboardTextFn, nullptr);
}

TEST_F(ui_input_test, input_reaches_the_context_only_when_the_render_thread_runs_its_tasks)
{
    ui.key_callback(nullptr, GLFW_KEY_A, 0, GLFW_PRESS, 0);
    ui.char_callback(nullptr, 'a');
    ui.mouse_button_callback(nullptr, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS);
    ui.scroll_callback(nullptr, 5.0, 1.5);
    ui.scroll_callback(nullptr, 0.0, -0.5);
    ui.cursor_pos_callback(nullptr, 12.5, 30.0);
    ui.is_focused_callback(false);
    ui.window_size_callback(800, 600);
    // Nothing has reached the context yet, as the callbacks only queued their work.
    EXPECT_FALSE(io().KeysDown[GLFW_KEY_A]);
    EXPECT_EQ(io().InputQueueCharacters.Size, 0);
    EXPECT_FALSE(ui.mouse_pressed(GLFW_MOUSE_BUTTON_LEFT));

    queue.run_all_tasks();
    EXPECT_TRUE(io().KeysDown[GLFW_KEY_A]);
    ASSERT_EQ(io().InputQueueCharacters.Size, 1);
    EXPECT_EQ(io().InputQueueCharacters[0], 'a');
    EXPECT_TRUE(ui.mouse_pressed(GLFW_MOUSE_BUTTON_LEFT));
    // Vertical offsets add up until they are used: 1.5 - 0.5 = 1.0. The horizontal 5.0 has no part
    // in it.
    EXPECT_EQ(ui.mouse_wheel(), 1.0F);
    EXPECT_EQ(ui.cursor_x(), 12.5);
    EXPECT_EQ(ui.cursor_y(), 30.0);
    EXPECT_FALSE(ui.focused());
    EXPECT_EQ(ui.window_width(), 800);
    EXPECT_EQ(ui.window_height(), 600);
}

// The modifier argument is 0 throughout, so the flags must come from the modifier keys themselves,
// left or right. The repeat of C leaves it down, and releasing Ctrl clears its flag alone.
TEST_F(ui_input_test, keys_follow_press_and_release_and_set_the_modifiers)
{
    ui.key_callback(nullptr, GLFW_KEY_RIGHT_CONTROL, 0, GLFW_PRESS, 0);
    ui.key_callback(nullptr, GLFW_KEY_LEFT_SHIFT, 0, GLFW_PRESS, 0);
    ui.key_callback(nullptr, GLFW_KEY_RIGHT_SUPER, 0, GLFW_PRESS, 0);
    ui.key_callback(nullptr, GLFW_KEY_C, 0, GLFW_PRESS, 0);
    ui.key_callback(nullptr, GLFW_KEY_C, 0, GLFW_REPEAT, 0);
    queue.run_all_tasks();
    EXPECT_TRUE(io().KeyCtrl);
    EXPECT_TRUE(io().KeyShift);
    EXPECT_FALSE(io().KeyAlt);
    EXPECT_TRUE(io().KeySuper);
    EXPECT_TRUE(io().KeysDown[GLFW_KEY_C]);

    ui.key_callback(nullptr, GLFW_KEY_RIGHT_CONTROL, 0, GLFW_RELEASE, 0);
    ui.key_callback(nullptr, GLFW_KEY_LEFT_ALT, 0, GLFW_PRESS, 0);
    ui.key_callback(nullptr, GLFW_KEY_C, 0, GLFW_RELEASE, 0);
    queue.run_all_tasks();
    EXPECT_FALSE(io().KeyCtrl);
    EXPECT_TRUE(io().KeyAlt);
    EXPECT_FALSE(io().KeysDown[GLFW_KEY_C]);
}

TEST_F(ui_input_test, values_outside_the_tables_are_ignored)
{
    // Keys outside the key table, characters outside 1..0xFFFF, buttons
    // other than left, right and middle.
    for (const int key : {GLFW_KEY_UNKNOWN, 512, GLFW_KEY_LAST + 1000}) {
        // GLFW_KEY_UNKNOWN is -1, and 512 is the first index past the end of KeysDown, so both
        // edges of the table are tried.
        ui.key_callback(nullptr, key, 0, GLFW_PRESS, 0);
    }
    for (const unsigned int code_point : {0U, 0x10000U, 0x1F600U}) {
        ui.char_callback(nullptr, code_point);
    }
    for (const int button : {-1, 3, GLFW_MOUSE_BUTTON_LAST}) {
        ui.mouse_button_callback(nullptr, button, GLFW_PRESS);
    }
    // The highest character accepted. It is queued after the refused ones, so a queue of exactly
    // one shows that those were dropped and not cut down to 16 bits.
    ui.char_callback(nullptr, 0xFFFF);
    queue.run_all_tasks();
    ASSERT_EQ(io().InputQueueCharacters.Size, 1);
    EXPECT_EQ(io().InputQueueCharacters[0], 0xFFFF);
    // Looks at the whole table, so a refused key stored under some other index would show as well.
    for (const bool down : io().KeysDown) {
        EXPECT_FALSE(down);
    }
    for (int button = 0; button < 3; ++button) {
        EXPECT_FALSE(ui.mouse_pressed(button));
    }
}

// An event goes both ways: P is down in the ui and also pauses the player, while the right button
// reaches the ui and asks nothing of the target.
TEST(input_handlers, keys_and_buttons_reach_the_ui_before_they_act)
{
    async::fifo_scheduler queue;
    ImGuiContext* context = ImGui::CreateContext();
    imgui_input ui(queue, nullptr, context, {});
    fake_target target;
    target.ui = &ui;
    zyk::viewer::on_key(target, GLFW_KEY_P, 0, GLFW_PRESS, 0);
    zyk::viewer::on_mouse_button(target, GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, 0);
    queue.run_all_tasks();
    ImGui::SetCurrentContext(context);
    EXPECT_TRUE(ImGui::GetIO().KeysDown[GLFW_KEY_P]);
    EXPECT_TRUE(ui.mouse_pressed(GLFW_MOUSE_BUTTON_RIGHT));
    EXPECT_THAT(target.calls, ElementsAre("pause", "title 'Paused'"));
    // The EXPECT checks above do not leave the test when they fail, so the context is destroyed in
    // that case too.
    ImGui::DestroyContext(context);
}

} // namespace
