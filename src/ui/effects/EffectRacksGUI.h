#pragma once

#include "ui/effects/EffectRackComponent.h"
#include "corvane_lib/gui/ImageToggleButton.h"
#include <array>

/** The effects page: the selectors "Master", "1", "2", "3" and under them the page of
    the rack chosen, one page per rack, of which exactly one is visible. The rack shown
    last is kept in the state's view properties, so a reopened editor shows it again.
    A rack's page is built, and bound to its rack's parameters, when it is first shown
    (or asked for): it then shows the rack as it is, whatever changed while it was not.
    In the multi-output plug-in the master rack does not run and cannot be chosen.
    Message thread only.
*/
class EffectRacksGUI  : public juce::Component,
                        public juce::Button::Listener
{
public:
    explicit EffectRacksGUI (corvane::PluginState&);
    ~EffectRacksGUI() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;

    /** The page of rack 0 (M) to 3 (FX3), built and bound if it was not yet. */
    EffectRackComponent& getRackPage (int rack);
    /** The page of that rack if it has been built, else null. */
    EffectRackComponent* findRackPage (int rack) const;
    corvane::ImageToggleButton& getSelector (int rack);

    static constexpr const char* masterDisabledTooltip
        = "Master Rack is not used in the multi output version of quarn. Outputs are only available for FX1, FX2 and FX3";

private:
    /** Binds a rack page's slot tabs and panels to its rack's parameters. */
    void bindToRack (EffectRackComponent&, int rack);

    corvane::ImageToggleButton masterSelector, fx1Selector, fx2Selector, fx3Selector;
    std::array<std::unique_ptr<EffectRackComponent>, 4> pages;
    corvane::PluginState& state;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectRacksGUI)
};
