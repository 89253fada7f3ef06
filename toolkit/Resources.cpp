/*
 * Holds the process-wide resource provider and toolkit as plain pointers. Neither is owned, so
 * each object must outlive its use here or be replaced with null first.
 */
#include "toolkit/Resources.h"
#include "toolkit/Toolkit.h"

namespace tk {

namespace {
const ResourceProvider* g_resources = nullptr;
Toolkit* g_toolkit = nullptr;
} // namespace

void SetResourceProvider(const ResourceProvider* provider) {
    g_resources = provider;
}
const ResourceProvider* CurrentResources() {
    return g_resources;
}

std::string LoadString(int id) {
    if (!g_resources)
        return {};
    return g_resources->FindString(id).value_or(std::string{});
}

void SetToolkit(Toolkit* toolkit) {
    g_toolkit = toolkit;
}
Toolkit* CurrentToolkit() {
    return g_toolkit;
}

} // namespace tk
