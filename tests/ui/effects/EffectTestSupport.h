#pragma once

#include "TestPictures.h"
#include "ui/effects/EffectRacksGUI.h"
#include "engine/ProcessorTestSupport.h"
#include "TestHelpers.h"
#include <gtest/gtest.h>

namespace juce
{
// Lists of names read as lists in failure messages.
inline void PrintTo (const StringArray& a, std::ostream* os)   { *os << "{ " << a.joinIntoString (", ") << " }"; }
}

namespace corvane::test
{
/** A real processor in a maker folder of its own, with the effects page built on its
    state as the slice edit page builds it, at the design size, in the product look. */
struct EffectsPageFixture  : public ::testing::Test
{
    void build (CorvaneSlicerAudioProcessor::Deliverable d = CorvaneSlicerAudioProcessor::Deliverable::application)
    {
        processor = makeProcessor (maker.folder, d);
        rebuildPage();
    }

    /** A new effects page on the same processor, as an editor closed and opened again. */
    void rebuildPage()
    {
        page.reset();
        page = std::make_unique<EffectRacksGUI> (processor->state);
        page->setLookAndFeel (processor->state.getLookAndFeel());
        page->setBounds (0, 0, 2228, 404);
        pumpMessages (30);      // the bound combo boxes report the slots' effects asynchronously
    }

    void TearDown() override
    {
        if (page != nullptr)
            page->setLookAndFeel (nullptr);

        page.reset();
        processor.reset();
    }

    ZellAudioParameter& parameter (const juce::String& id)     { return processor->state.getParameter (id); }

    /** Sets a slot's effect as automation would: through its parameter, by effect name. */
    void setSlotEffect (const juce::String& prefix, int slotNumber, const juce::String& effect)
    {
        auto& p = parameter (prefix + "fxS" + juce::String (slotNumber) + "fx");
        p.setRangedValue ((float) processor->effectNames.indexOf (effect) + 1.0f, false);
        pumpMessages (30);
    }

    /** A click as the framework delivers it: posted, then handled by the message loop. */
    static void click (juce::Button& b)
    {
        b.triggerClick();
        pumpMessages (10);
    }

    static juce::File savePng (const juce::Image& image, const juce::String& name)  { return test::savePng (image, name); }

    TemporaryMakerFolder maker;
    std::unique_ptr<CorvaneSlicerAudioProcessor> processor;
    std::unique_ptr<EffectRacksGUI> page;
};
}
