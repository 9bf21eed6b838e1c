/*
 * Answers a file or text drop with a message bubble at the drop point. A file drop goes through
 * explain, which asks the views under the pointer before falling back to a general sentence; a
 * text drop gets fixed wording. Both end in show, which keeps the text and puts up the bubble.
 */
#include "corvane_lib/gui/RefusedDrops.h"
#include "corvane_lib/gui/Fonts.h"

namespace corvane
{
RefusedDropCatcher::RefusedDropCatcher (juce::Component& v, juce::String takes)
    : views (v), whatTheWindowTakes (std::move (takes))
{
}

RefusedDropCatcher::~RefusedDropCatcher() = default;

void RefusedDropCatcher::filesDropped (const juce::StringArray& files, int x, int y)
{
    show (explain (files, { x, y }), { x, y });
}

void RefusedDropCatcher::textDropped (const juce::String&, int x, int y)
{
    show (TRANS ("Text can't be dropped here: drop files.") + " " + whatTheWindowTakes, { x, y });
}

juce::String RefusedDropCatcher::explain (const juce::StringArray& files, juce::Point<int> at) const
{
    // The view under the drop point that refused it knows best what it takes.
    for (auto* c = views.getComponentAt (at); c != nullptr && c != &views; c = c->getParentComponent())
        if (auto* target = dynamic_cast<const ExplainsRefusedDrops*> (c))
            return target->explainRefusedDrop (files);

    // Names just the first file, however many were dropped; an empty list leaves the quotes empty.
    const auto name = files.isEmpty() ? juce::String() : juce::File (files[0]).getFileName();
    return TRANS ("Nothing here takes \"") + name + "\". " + whatTheWindowTakes;
}

void RefusedDropCatcher::show (const juce::String& text, juce::Point<int> at)
{
    lastRefusal = text;

    // Assigning deletes the previous bubble, so a second drop replaces the first message.
    note = std::make_unique<juce::BubbleMessageComponent> (300);
    views.addChildComponent (*note);

    juce::AttributedString message;
    message.setJustification (juce::Justification::centred);
    message.setWordWrap (juce::AttributedString::byWord);
    message.append (text, fonts::make (17.0f), juce::Colours::white);
    // The last argument stops the bubble from deleting itself, since `note` owns it.
    note->showAt (juce::Rectangle<int> (at.x, at.y, 1, 1), message, noteShownMs, true, false);
}
}
