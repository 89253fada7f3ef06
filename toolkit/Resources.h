#pragma once

#include "toolkit/DialogTemplate.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tk {

// A picture held as 24-bit RGB rows, top row first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb; // width * height * 3 bytes
};

// Where dialogs, strings and pictures are found by id: the program's resources.
class ResourceProvider {
public:
    virtual ~ResourceProvider() = default;
    virtual const DialogTemplate* FindDialog(int id) const = 0;
    virtual std::optional<std::string> FindString(int id) const = 0;
    virtual const Picture* FindPicture(int id) const = 0;
};

void SetResourceProvider(const ResourceProvider* provider);
const ResourceProvider* CurrentResources();

// The string resource's text; empty when it is missing.
std::string LoadString(int id);

} // namespace tk
