/*
 * Drives a PostgreSQL server for tests through a shell script and hands out throwaway databases on
 * it. The script gets an action and the path of an info file; after a start, the first line of
 * that file is the server's folder, and that folder becomes the host of each URI. A database
 * creates and drops itself through a short connection to the postgres database, and opens its own
 * connection on the first statement it runs.
 */
#include "PostgresTestServer.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

namespace service::test {
namespace {

using namespace std::chrono_literals;

// Runs the server script and waits for it; true when it succeeded.
bool RunScript(const char* action, const std::filesystem::path& info) {
    const std::string script = HIGHSCORE_POSTGRES_SERVER_SCRIPT;
    // Built before the fork, so the child only fills an array of pointers: allocating between fork
    // and exec can deadlock if another thread held the heap's lock.
    const std::string infoText = info.string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // execv returns only on failure. _exit then ends the child without running the exit
        // handlers copied from the parent, and 127 reads as a failed script.
        const char* argv[] = {"/bin/bash", script.c_str(), action, infoText.c_str(), nullptr};
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    int status = 0;
    // A failed fork gives -1, which must not reach waitpid: there it means any child.
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A missing or empty file gives an empty string, which callers take as no server.
std::string FirstLine(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::unique_ptr<PgConnection> Connect(const std::string& uri) {
    std::string error;
    auto connection = PgConnection::Connect(uri, 10s, error);
    EXPECT_TRUE(connection) << error;
    return connection;
}

} // namespace

PostgresServer::PostgresServer() {
    if (Script("start")) {
        folder_ = FirstLine(dir_.Path() / "server");
    }
}

PostgresServer::~PostgresServer() {
    // Runs after a failed start too. dir_ is destroyed only after this body, so the info file is
    // still there for the script.
    Script("stop");
}

bool PostgresServer::Script(const char* action) {
    return RunScript(action, dir_.Path() / "server");
}

bool PostgresServer::Restart() {
    return Script("restart");
}

bool PostgresServer::Halt() {
    return Script("halt");
}

bool PostgresServer::Crash() {
    return Script("crash");
}

bool PostgresServer::Resume() {
    return Script("resume");
}

std::string SharedPostgresFolder() {
    // Started by the fixture: its folder holds the server's socket while it runs.
    const std::string fixture = FirstLine(HIGHSCORE_POSTGRES_SERVER_INFO);
    std::error_code ignored;
    // An info file can outlive its server, so the socket must exist as well. The error_code
    // overload keeps a failed lookup from throwing.
    if (!fixture.empty() && std::filesystem::exists(std::filesystem::path(fixture) / ".s.PGSQL.5432", ignored)) {
        return fixture;
    }
    // Run on its own: one server for the whole program, stopped when it exits.
    static PostgresServer own;
    return own.Folder();
}

std::string PostgresUri(const std::string& folder, const std::string& database) {
    return "postgresql:///" + database + "?host=" + folder + "&user=postgres";
}

PostgresDatabase::PostgresDatabase(const std::string& folder) : folder_(folder) {
    static std::atomic<int> made{0};
    // The process id separates test programs running at once, the counter the databases of one
    // program: the third of process 4711 is test_4711_2.
    name_ = "test_" + std::to_string(::getpid()) + "_" + std::to_string(made++);
    uri_ = PostgresUri(folder_, name_);
    if (folder_.empty()) {
        ADD_FAILURE() << "no PostgreSQL server for the tests";
        return;
    }
    auto admin = Connect(PostgresUri(folder_, "postgres"));
    std::string error;
    ok_ = admin && admin->ExecuteScript(("CREATE DATABASE " + name_).c_str(), 60s, error);
    EXPECT_TRUE(ok_) << error;
}

PostgresDatabase::~PostgresDatabase() {
    // Closed first, so that the drop does not have to cut off this object's own session.
    connection_.reset();
    if (!ok_) {
        return;
    }
    auto admin = Connect(PostgresUri(folder_, "postgres"));
    std::string error;
    if (admin && !admin->ExecuteScript(("DROP DATABASE " + name_ + " WITH (FORCE)").c_str(), 60s, error)) {
        ADD_FAILURE() << error;
    }
}

bool PostgresDatabase::Exec(const std::string& sql) {
    if (!connection_) {
        connection_ = Connect(uri_);
    }
    std::string error;
    const bool done = connection_ && connection_->ExecuteScript(sql.c_str(), 60s, error);
    EXPECT_TRUE(done) << error << "\n" << sql;
    return done;
}

std::int64_t PostgresDatabase::Number(const std::string& sql) {
    if (!connection_) {
        connection_ = Connect(uri_);
    }
    std::string error;
    const auto result = connection_ ? connection_->Execute(sql.c_str(), 60s, error) : std::nullopt;
    // A failed query, no rows and NULL all give -1, without a test failure.
    if (!result || result->Rows() == 0 || result->Null(0, 0)) {
        return -1;
    }
    return result->Integer(0, 0);
}

} // namespace service::test
