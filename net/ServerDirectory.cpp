#include "net/ServerDirectory.h"

#include "net/NumberText.h"
#include "net/TextPieces.h"

namespace net {

namespace {

std::string CutToLength(std::string_view text, std::size_t maxLength) {
    return std::string(text.substr(0, maxLength));
}

} // namespace

ServerDirectory ParseServerDirectory(std::string_view reply) {
    // Each token is looked up on its own from the start, and a missing one (-1) still enters
    // the arithmetic: the launcher has always cut the values this way, so servers rely on it.
    const std::int64_t server = FindFirst(reply, "server:");
    const std::int64_t port = FindFirst(reply, "port:");
    const std::int64_t path = FindFirst(reply, "path:");
    const std::int64_t motd = FindFirst(reply, "motd:");
    const std::int64_t end = FindFirst(reply, ";");

    ServerDirectory directory;
    directory.host = CutToLength(CutPiece(reply, server + 7, port - server - 8), kMaxServerHostLength);
    directory.port = ReadNumber(CutPiece(reply, port + 5, path - port - 5));
    directory.path = std::string(CutPiece(reply, path + 5, motd - path - 6));
    directory.motd = CutToLength(CutPiece(reply, motd + 5, end - motd - 5), kMaxMotdLength);
    return directory;
}

std::string FormatServerDirectory(const ServerDirectory& directory) {
    std::string text;
    text += "server:";
    text += directory.host;
    text += "\nport:";
    text += WriteNumber(directory.port);
    text += "\npath:";
    text += directory.path;
    text += "\nmotd:";
    text += directory.motd;
    text += ";";
    return text;
}

} // namespace net
