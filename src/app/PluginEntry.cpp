#include "corvane_lib/MessageThreadHold.h"
#include "engine/PluginProcessor.h"
#include "ui/app/CorvaneSlicerAudioProcessorEditor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    CorvaneSlicerAudioProcessor::setEditorFactory (&createCorvaneEditor);

    // The constructor starts timers and posts work to the message thread, which may be
    // the wrapper's own while the host constructs on its UI thread: nothing of that runs
    // before the processor is complete.
    const corvane::MessageThreadHold hold (juce::PluginHostType::getPluginLoadedAs());
    return new CorvaneSlicerAudioProcessor (CorvaneSlicerAudioProcessor::Deliverable::multiOutputPlugin);
}
