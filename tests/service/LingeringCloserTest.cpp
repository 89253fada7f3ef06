#include "service/http/LingeringCloser.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace service {
namespace {

using namespace std::chrono_literals;

// A connected pair: the closer adopts `ours`, the test plays the peer on `peer`.
struct SocketPair {
    int ours = -1;
    int peer = -1;
    SocketPair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            ours = fds[0];
            peer = fds[1];
            const timeval bound{5, 0}; // a send the closer never drains fails instead of hanging
            ::setsockopt(peer, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        }
    }
    ~SocketPair() {
        if (peer >= 0) {
            ::close(peer);
        }
    }
};

bool WaitUntilNoneLinger(const LingeringCloser& closer) {
    for (int wait = 0; wait < 500 && closer.Lingering() != 0; ++wait) {
        std::this_thread::sleep_for(10ms);
    }
    return closer.Lingering() == 0;
}

// What the peer reads next, waiting at most 5 s: 0 at the end of the stream.
ssize_t PeerRead(int peer) {
    pollfd ready{peer, POLLIN, 0};
    if (::poll(&ready, 1, 5000) != 1) {
        return -2;
    }
    char byte = 0;
    return ::recv(peer, &byte, 1, 0);
}

TEST(LingeringCloserTest, EndsTheReplyAtOnceAndLetsGoWhenThePeerCloses) {
    LingeringCloser closer(60s); // far longer than the test may take
    ASSERT_TRUE(closer.Start());
    SocketPair pair;
    ASSERT_GE(pair.ours, 0);
    closer.Adopt(pair.ours);
    EXPECT_EQ(PeerRead(pair.peer), 0); // the reply ended
    EXPECT_EQ(closer.Lingering(), 1u);
    // Late bytes are read and dropped while the socket lingers.
    const std::string padding(64 * 1024, '\0');
    EXPECT_EQ(::send(pair.peer, padding.data(), padding.size(), MSG_NOSIGNAL), static_cast<ssize_t>(padding.size()));
    ::close(pair.peer);
    pair.peer = -1;
    EXPECT_TRUE(WaitUntilNoneLinger(closer));
}

TEST(LingeringCloserTest, ClosesASilentPeerOnceTheLingerIsOver) {
    LingeringCloser closer(100ms);
    ASSERT_TRUE(closer.Start());
    SocketPair first, second;
    ASSERT_GE(first.ours, 0);
    ASSERT_GE(second.ours, 0);
    closer.Adopt(first.ours);
    closer.Adopt(second.ours);
    EXPECT_TRUE(WaitUntilNoneLinger(closer));
    for (const int peer : {first.peer, second.peer}) {
        EXPECT_EQ(PeerRead(peer), 0);
        const char byte = 'x';
        EXPECT_EQ(::send(peer, &byte, 1, MSG_NOSIGNAL), -1);
        EXPECT_EQ(errno, EPIPE); // our end is closed, not only shut for writing
    }
}

TEST(LingeringCloserTest, ClosesAtOnceWhenFullAndEverythingWhenDestroyed) {
    SocketPair kept, extra;
    ASSERT_GE(kept.ours, 0);
    ASSERT_GE(extra.ours, 0);
    {
        LingeringCloser closer(60s, 1);
        ASSERT_TRUE(closer.Start());
        closer.Adopt(kept.ours);
        closer.Adopt(extra.ours); // over the limit: closed without lingering
        EXPECT_EQ(closer.Lingering(), 1u);
        const char byte = 'x';
        EXPECT_EQ(::send(extra.peer, &byte, 1, MSG_NOSIGNAL), -1);
    }
    const char byte = 'x';
    EXPECT_EQ(::send(kept.peer, &byte, 1, MSG_NOSIGNAL), -1);
}

} // namespace
} // namespace service
