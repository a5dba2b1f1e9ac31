/*
 * Starts programs with fork and exec, and returns their exit status and output. The output goes to
 * temporary files, so a child that prints a lot cannot block while the parent waits for it. start
 * prepares the files and the child; finish waits for it first and reads the files afterwards.
 * run_together also makes a pipe whose closing releases the children.
 */
#include "tests/tool/process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace msgbase::testing {

namespace {

struct Child {
    pid_t pid;
    std::FILE* out;
    std::FILE* err;
};

std::string contents(std::FILE* file) {
    std::string bytes;
    // The child wrote through the same file offset, which now stands at the end of its output.
    std::rewind(file);
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes.append(buffer, got);
    }
    std::fclose(file);
    return bytes;
}

struct Gate {
    int read_end;
    int write_end;
};

// The child waits until every write end of the gate is closed, then runs the program.
Child start(const Command& command, Gate gate) {
    // The pointers refer to strings inside command, which must stay unchanged until the exec.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const std::string& argument : command.arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    Child child{-1, std::tmpfile(), std::tmpfile()};
    if (child.out == nullptr || child.err == nullptr) {
        throw std::runtime_error("cannot make output files");
    }
    std::fflush(nullptr);
    child.pid = ::fork();
    if (child.pid < 0) {
        throw std::runtime_error("cannot fork");
    }
    if (child.pid == 0) {
        // The child's own copy of the write end has to go first, or its read would never see the
        // end of the pipe. A negative descriptor means there is no gate.
        if (gate.write_end >= 0) {
            ::close(gate.write_end);
            char ignored;
            while (::read(gate.read_end, &ignored, 1) != 0 && errno == EINTR) {
            }
        }
        if (::chdir(command.directory.c_str()) != 0 ||
            ::dup2(::fileno(child.out), STDOUT_FILENO) < 0 ||
            ::dup2(::fileno(child.err), STDERR_FILENO) < 0) {
            ::_exit(127);
        }
        if (command.seconds_allowed > 0) {
            ::alarm(command.seconds_allowed);  // outlives the exec; SIGALRM ends the child
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return child;
}

ProcessResult finish(const Child& child) {
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error("cannot wait for a child");
        }
    }
    // A child ended by a signal gives -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, contents(child.out), contents(child.err)};
}

}  // namespace

ProcessResult run_process(const Command& command) {
    return finish(start(command, {-1, -1}));
}

std::vector<ProcessResult> run_together(const std::vector<Command>& commands) {
    int gate[2];
    if (::pipe(gate) != 0) {
        throw std::runtime_error("cannot make a pipe");
    }
    std::vector<Child> children;
    for (const Command& command : commands) {
        children.push_back(start(command, {gate[0], gate[1]}));
    }
    ::close(gate[0]);
    ::close(gate[1]);
    // The parent's closes above open the gate. Results keep the order of the commands, whichever
    // child ends first.
    std::vector<ProcessResult> results;
    for (const Child& child : children) {
        results.push_back(finish(child));
    }
    return results;
}

}  // namespace msgbase::testing
