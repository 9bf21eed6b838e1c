#include "engine/PluginProcessor.h"
#include "ui/app/CorvaneSlicerAudioProcessorEditor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    CorvaneSlicerAudioProcessor::setEditorFactory (&createCorvaneEditor);
    return new CorvaneSlicerAudioProcessor (CorvaneSlicerAudioProcessor::Deliverable::multiOutputPlugin);
}
