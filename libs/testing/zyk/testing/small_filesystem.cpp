/*
 * Starts a helper process that mounts a tmpfs in a private mount namespace and holds it until its
 * standard input ends. The constructor waits for the helper's first line, so when it returns
 * either the mount is ready or m_why_not holds the reason. end_helper() undoes whatever was set
 * up, for failed starts as well as for the destructor.
 */
#include <zyk/testing/small_filesystem.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace zyk::testing {

namespace {

// Reads what the helper says until it has said a line or ended.
std::string first_line(int fd)
{
    std::string text;
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of output returns what came so far: a helper that dies early gives an empty string,
        // which is not "ready".
        if (n <= 0 || c == '\n') {
            return text;
        }
        text += c;
    }
}

} // namespace

small_filesystem::small_filesystem(std::size_t bytes)
{
    if (::geteuid() != 0) {
        m_why_not = "mounting a small filesystem needs root";
        return;
    }
    std::string mount_point = (std::filesystem::temp_directory_path() / "zyk_small_fs_XXXXXX").string();
    if (::mkdtemp(mount_point.data()) == nullptr) {
        m_why_not = "no mount point could be made";
        return;
    }
    m_mount_point = mount_point;

    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    // Close-on-exec keeps input[1] out of the helper: if cat held a write end of its own input, it
    // would never see it end.
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
        m_why_not = "no pipe for the helper";
        for (const int fd : {input[0], input[1], output[0], output[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        return;
    }
    // The helper mounts the filesystem in a mount namespace of its own, says
    // "ready" and waits for its standard input to end.
    const std::string script = "mount -t tmpfs -o size=" + std::to_string(bytes)
        + " tmpfs \"$0\" && echo ready && exec cat >/dev/null";
    // The mount point follows the script, so sh sees it as $0 and needs no quoting of it. unshare
    // execs sh and sh execs cat, so the spawned pid stays the one inside the new namespace.
    std::vector<std::string> args{"unshare", "--mount", "--propagation", "private", "sh", "-c", script, mount_point};
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t helper = -1;
    const int spawned = ::posix_spawnp(&helper, "unshare", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    m_helper_input = input[1];
    if (spawned != 0) {
        ::close(output[0]);
        m_why_not = "the unshare tool could not be started";
        end_helper();
        return;
    }
    m_helper = helper;
    const std::string said = first_line(output[0]);
    ::close(output[0]);
    if (said != "ready") {
        m_why_not = "no small filesystem could be mounted (no right to make a mount namespace or to mount)";
        end_helper();
    }
}

small_filesystem::~small_filesystem()
{
    end_helper();
}

std::filesystem::path small_filesystem::path() const
{
    // Appending an absolute path would replace the /proc prefix, hence relative_path(): /tmp/x
    // becomes /proc/<pid>/root/tmp/x.
    return std::filesystem::path("/proc/" + std::to_string(m_helper) + "/root") / m_mount_point.relative_path();
}

void small_filesystem::end_helper() noexcept
{
    // The order matters: closing the pipe makes cat end, without which waitpid would block, and
    // the folder is removed once the helper has gone.
    if (m_helper_input >= 0) {
        ::close(m_helper_input);
        m_helper_input = -1;
    }
    if (m_helper > 0) {
        while (::waitpid(m_helper, nullptr, 0) < 0 && errno == EINTR) {
        }
        m_helper = -1;
    }
    if (!m_mount_point.empty()) {
        ::rmdir(m_mount_point.c_str());
        m_mount_point.clear();
    }
}

} // namespace zyk::testing
