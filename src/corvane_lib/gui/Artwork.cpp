#include "corvane_lib/gui/Artwork.h"

namespace corvane::artwork
{
// Written by the artwork generator at build time.
extern const Resource resources[];
extern const int numResources;

const Resource* find (const char* name)
{
    for (int i = 0; i < numResources; ++i)
        if (std::strcmp (resources[i].name, name) == 0)
            return resources + i;

    return nullptr;
}

juce::Image getImage (const char* name)
{
    if (auto* r = find (name))
        return juce::ImageCache::getFromMemory (r->data, r->size);

    return {};
}

juce::Array<const Resource*> getAll()
{
    juce::Array<const Resource*> all;

    for (int i = 0; i < numResources; ++i)
        all.add (resources + i);

    return all;
}
}
