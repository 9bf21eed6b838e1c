/*
 * Lays out the settings and credits page, shows the stored choices on it and carries a changed
 * choice to the running instrument and to disk. The constructor fills a table of children with
 * fractional bounds, which resized() turns into pixels. setPluginState() must come before a choice
 * can be saved: it keeps the pointers the handlers use and sets the controls silently from the
 * files or, failing those, from what is in force. The author name, the switches and the quality go
 * through writeSetting() into Settings.txt, while the window size is applied to the editor and
 * kept in its own file.
 */
#include "ui/app/SettingsComponent.h"
#include "corvane_lib/gui/Fonts.h"
#include "corvane_lib/gui/Artwork.h"
#include "corvane_lib/gui/ZellAudioProcessorEditor.h"
#include "corvane_lib/FileUtilities.h"
#include "corvane_lib/Identifiers.h"
#include "corvane_lib/UntrustedXml.h"
#include "engine/PluginProcessor.h"
#include "sample/Ztx.h"

namespace
{
// These texts are also data: the chosen one is stored as the Quality setting and compared word for
// word in qualityChanged(), so a changed item must be changed there too.
const juce::StringArray qualityItems { "Good (Fast)", "Better (Slower)", "Best (Slow)" };
// scaleForSizeItem() reads the number out of the text and showSize() builds the same text from a
// scale, so an item has to be a whole number followed directly by the percent sign.
const juce::StringArray sizeItems { "50%", "60%", "70%", "80%", "90%", "100%", "110%", "125%", "140%", "150%", "175%", "200%" };

juce::Font regular (float height)   { return corvane::fonts::make (height); }

// Null without a state, and also when the state belongs to another kind of processor, so callers
// test the result before they touch the engine.
CorvaneSlicerAudioProcessor* instrumentOf (corvane::PluginState* state)
{
    return state != nullptr ? dynamic_cast<CorvaneSlicerAudioProcessor*> (&state->processor) : nullptr;
}
}

// caption(), nameLine(), heading() and toggle() each style a control and return it, so that
// place() can take the result and record its bounds in the same statement. Those bounds are
// fractions of the page: x, y, width, height.
SettingsComponent::SettingsComponent()
{
    heading (title, "Global Settings", 60.0f);
    place (title, 0.3487f, 0.0588f, 0.3001f, 0.0407f);
    version.setText (TRANS ("Version 1.3.0"), juce::dontSendNotification);
    version.setFont (regular (40.0f));
    version.setJustificationType (juce::Justification::centred);
    // Below the rule that closes the page's header band (at 200 to 202), not on it.
    place (version, 0.4294f, 0.1222f, 0.1293f, 0.0204f);

    place (caption (authorCaption, "Your Author Name: "), 0.3631f, 0.1629f, 0.1297f, 0.0198f);
    // Stored in every preset saved: no longer than a preset's field may be.
    authorName.setInputRestrictions (corvane::limits::maximumTextLength);
    authorName.setMultiLine (false);
    authorName.setReturnKeyStartsNewLine (false);
    authorName.setReadOnly (false);
    authorName.setScrollbarsShown (false);
    authorName.setCaretVisible (true);
    authorName.setPopupMenuEnabled (false);
    authorName.setFont (corvane::fonts::make (36.0f));
    authorName.setTextToShowWhenEmpty (TRANS ("Enter name and hit return."), juce::Colours::grey);
    authorName.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    authorName.setColour (juce::TextEditor::outlineColourId, juce::Colours::lightgrey);
    authorName.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::lightgrey);
    authorName.setColour (juce::TextEditor::highlightColourId, juce::Colour (0xbf65c1ec));
    authorName.setTooltip (TRANS ("Your Author name. This is saved in your custom presets."));
    authorName.onReturnKey = [this] { authorEntered(); };
    place (authorName, 0.5014f, 0.1584f, 0.1729f, 0.0305f);

    place (caption (appendCaption, "Append Author Name to existing presets:"), 0.2306f, 0.2127f, 0.2655f, 0.0277f);
    place (toggle (appendSwitch, "Append", "Your Author name will be added after the original author name when overriding presets."),
           0.5014f, 0.2127f, 0.1729f, 0.0317f);

    place (caption (qualityCaption, "Time/Pitch Quality:"), 0.3635f, 0.2624f, 0.1329f, 0.0277f);
    for (int i = 0; i < qualityItems.size(); ++i)
        quality.addItem (TRANS (qualityItems[i]), i + 1);
    quality.setTextWhenNothingSelected ({});
    quality.setTextWhenNoChoicesAvailable (TRANS ("(no choices)"));
    quality.setEditableText (false);
    quality.setJustificationType (juce::Justification::centredLeft);
    quality.setTooltip (TRANS ("Set the quality of the offline time stretch and pitch shift. "));
    quality.onChange = [this] { qualityChanged(); };
    place (quality, 0.5014f, 0.2624f, 0.1729f, 0.0362f);

    place (caption (sizeCaption, "GUI Size:"), 0.4265f, 0.3213f, 0.0749f, 0.0277f);
    for (int i = 0; i < sizeItems.size(); ++i)
        guiSize.addItem (TRANS (sizeItems[i]), i + 1);
    guiSize.setTextWhenNothingSelected (TRANS ("100%"));
    guiSize.setTextWhenNoChoicesAvailable (TRANS ("(no choices)"));
    guiSize.setEditableText (false);
    guiSize.setJustificationType (juce::Justification::centredLeft);
    guiSize.addListener (this);
    // The size shown is chosen again when the window has another (a host's, one fitted to
    // a small screen): choosing it must apply it, not do nothing.
    guiSize.choosingShownItemNotifies = true;
    place (guiSize, 0.5043f, 0.3213f, 0.1729f, 0.0362f);

    place (caption (openGLCaption, "Enable OpenGL Rendering:"), 0.3199f, 0.3891f, 0.1639f, 0.0277f);
    place (toggle (openGLSwitch, "Enable", "Enable OpenGL rendering. "), 0.5014f, 0.3891f, 0.1729f, 0.0362f);

    place (caption (pitchLinkCaption, "Link Pitch Shift with Bass Pitch:"), 0.2939f, 0.4434f, 0.1960f, 0.0277f);
    place (toggle (pitchLinkSwitch, "Link", "When linked, Changes in the pitch shift in the main editor will change the pitch in the Bass sequencer."),
           0.5014f, 0.4434f, 0.1729f, 0.0362f);

    place (caption (beatStarterCaption, "Enable Saving Beat starters:"), 0.3141f, 0.5023f, 0.1729f, 0.0277f);
    place (toggle (beatStarterSwitch, "Enable",
                   "This feature is designed specifically for content creators. With this feature you can save \"Beat\" presets. "
                   "This is a second version of the same preset, but the idea is that in this version you use the sequencers and "
                   "make a demo beat. The same loop is shared between the orignal and the Beat preset."),
           0.5014f, 0.4977f, 0.1729f, 0.0362f);

    place (caption (keyLinkCaption, "Link Sequencer and Drum keys to Slice Start Note:"), 0.1816f, 0.5583f, 0.3076f, 0.0277f);
    place (toggle (keyLinkSwitch, "Link",
                   "When enabled the 2 octaves below the current slice start note will be used for triggering the sequencers and drums. "
                   "When off it reverts to the setting the first 2 octaves of the midi spec for the Sequencers and Drums."),
           0.5014f, 0.5537f, 0.1729f, 0.0362f);

    place (caption (drumStemsCaption, "Export drums as stems when dragging out of quarn."), 0.1816f, 0.6193f, 0.3076f, 0.0277f);
    place (toggle (drumStemsSwitch, "Enable",
                   "When enabled dragging the drum display out of quarn will export the pattern as an audio stem. "
                   "When off just the raw drum sample is exported."),
           0.5018f, 0.6142f, 0.1729f, 0.0362f);

    place (caption (folderCaption, "Open Quarn content folder:"), 0.3228f, 0.6878f, 0.1671f, 0.0277f);
    place (toggle (openFolder, "Open...", {}), 0.5014f, 0.6833f, 0.1729f, 0.0362f);
    place (toggle (back, "< Cancel/Back", {}), 0.7089f, 0.0362f, 0.2046f, 0.0588f);
    // A ToggleButton flips its state on a click by default; this one acts as a plain button and
    // stays off.
    back.setClickingTogglesState (false);

    openGLVersion.setText ("label text", juce::dontSendNotification);
    openGLVersion.setFont (regular (30.0f));
    openGLVersion.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (openGLVersion);
    // Fixed pixels: this label is not in the layout table, so resized() leaves it where it is put
    // here.
    openGLVersion.setBounds (1096, 1632, 704, 88);

    // The credits name the libraries the instrument is built on.
    place (heading (leftHeading, "Software Credits", 50.0f), 0.1499f, 0.7376f, 0.2853f, 0.0305f);
    // Narrower than its row, so that the caption closes up before the name beside it.
    place (caption (programmingCaption, "Software and DSP programming:", 35.0f), 0.0976f, 0.7958f, 0.1729f, 0.0277f);
    place (nameLine (programmingName, "JUCE, aubio"), 0.2734f, 0.7958f, 0.2021f, 0.0277f);
    place (caption (designCaption, "Concept and Design:", 35.0f), 0.0976f, 0.8371f, 0.2021f, 0.0317f);
    place (nameLine (designName, {}), 0.2738f, 0.8371f, 0.2734f, 0.0277f);
    place (caption (stretchCaption, "Time Stretch and Pitch Shift:", 35.0f), 0.0976f, 0.8823f, 0.2021f, 0.0317f);
    place (nameLine (stretchName, "Rubber Band Library"), 0.2734f, 0.8823f, 0.2734f, 0.0277f);
    place (caption (graphicsCaption, "Graphic Design:", 35.0f), 0.1012f, 0.9276f, 0.1675f, 0.0277f);
    place (nameLine (graphicsName, "Lato font by Lukasz Dziedzic"), 0.2734f, 0.9276f, 0.2021f, 0.0277f);
    place (heading (rightHeading, "Sound Designers / Content creators", 50.0f), 0.5447f, 0.7376f, 0.3541f, 0.0305f);

    // Left and top fractions of the ten content names, in rows of four, four and two. The loop
    // below runs to 10, so this table and contentNames both need at least that many entries.
    const float rows[][2] = { { 0.536f, 0.7919f }, { 0.6282f, 0.7919f }, { 0.7233f, 0.7919f }, { 0.8069f, 0.7919f },
                              { 0.536f, 0.8371f }, { 0.6254f, 0.8371f }, { 0.7205f, 0.8371f }, { 0.8069f, 0.8371f },
                              { 0.6254f, 0.8778f }, { 0.7205f, 0.8778f } };

    for (int i = 0; i < 10; ++i)
    {
        // nameLine() has aligned the text to the left through caption(), so the centring has to
        // follow it.
        nameLine (contentNames[i], {}).setJustificationType (juce::Justification::centred);
        place (contentNames[i], rows[i][0], rows[i][1], 0.1156f, 0.0277f);
    }

    // Has to come after the place() calls and the name texts: place() makes its child visible
    // again, and what gets hidden depends on the texts.
    showOnlyCreditsWithContent();

    // A new button needs an entry here, the same entry in the destructor's list and a branch in
    // buttonClicked(); toggle() registers nothing.
    for (auto* b : std::initializer_list<juce::Button*> { &back, &openFolder, &appendSwitch, &openGLSwitch, &pitchLinkSwitch,
                                                         &beatStarterSwitch, &keyLinkSwitch, &drumStemsSwitch })
        b->addListener (this);

    // The default way to tell the user, held in a member so that it can be replaced. The box is
    // asynchronous, so the handler that reports a problem goes on at once.
    reportProblem = [] (const juce::String& problem)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, TRANS ("Settings"), problem);
    };

    quality.setLookAndFeel (&comboLook);
    guiSize.setLookAndFeel (&comboLook);

    background = corvane::artwork::getImage (corvane::artwork::settingBackground);
    // Comes last, because the change of size calls resized(), which places the children recorded
    // above.
    setSize (canvasWidth, canvasHeight);
}

SettingsComponent::~SettingsComponent()
{
    // The boxes must let go of comboLook while it still exists: a LookAndFeel may not be destroyed
    // while a component uses it.
    quality.setLookAndFeel (nullptr);
    guiSize.setLookAndFeel (nullptr);
    guiSize.removeListener (this);

    for (auto* b : std::initializer_list<juce::Button*> { &back, &openFolder, &appendSwitch, &openGLSwitch, &pitchLinkSwitch,
                                                         &beatStarterSwitch, &keyLinkSwitch, &drumStemsSwitch })
        b->removeListener (this);
}

void SettingsComponent::showOnlyCreditsWithContent()
{
    // A caption whose name line is empty, and a heading over nothing but empty lines,
    // would only show the page unfinished.
    for (auto [captionLabel, name] : { std::pair { &programmingCaption, &programmingName }, { &designCaption, &designName },
                                       { &stretchCaption, &stretchName }, { &graphicsCaption, &graphicsName } })
    {
        const bool credited = name->getText().isNotEmpty();
        captionLabel->setVisible (credited);
        name->setVisible (credited);
    }

    bool anyContentName = false;

    for (auto& name : contentNames)
    {
        name.setVisible (name.getText().isNotEmpty());
        // isVisible() answers for the label's own flag, not for its parents, so this works while
        // the page itself is hidden or not yet on screen.
        anyContentName = anyContentName || name.isVisible();
    }

    rightHeading.setVisible (anyContentName);
}

//==============================================================================
void SettingsComponent::place (juce::Component& child, float x, float y, float w, float h)
{
    // The table keeps the address, so the child must live as long as the page. No bounds are set
    // here: a child placed after the last resize would stay without a size until the next one.
    layout.push_back ({ &child, x, y, w, h });
    addAndMakeVisible (child);
}

juce::Label& SettingsComponent::caption (juce::Label& label, const juce::String& text, float fontHeight)
{
    label.setText (TRANS (text), juce::dontSendNotification);
    label.setFont (regular (fontHeight));
    label.setJustificationType (juce::Justification::centredLeft);
    label.setEditable (false, false, false);
    return label;
}

juce::Label& SettingsComponent::nameLine (juce::Label& label, const juce::String& text)
{
    caption (label, text, 35.0f);
    label.setColour (juce::Label::textColourId, juce::Colours::aquamarine);
    return label;
}

juce::Label& SettingsComponent::heading (juce::Label& label, const juce::String& text, float fontHeight)
{
    label.setText (TRANS (text), juce::dontSendNotification);
    label.setFont (corvane::fonts::make (fontHeight, juce::Font::bold));
    label.setJustificationType (juce::Justification::centred);
    label.setEditable (false, false, false);
    label.setColour (juce::Label::textColourId, juce::Colours::coral);
    return label;
}

juce::ToggleButton& SettingsComponent::toggle (juce::ToggleButton& button, const juce::String& text, const juce::String& tooltip)
{
    button.setButtonText (TRANS (text));

    if (tooltip.isNotEmpty())
        button.setTooltip (TRANS (tooltip));

    return button;
}

void SettingsComponent::resized()
{
    // On a page 1000 pixels wide, x 0.5014 and width 0.1729 give 501 and 173.
    const auto w = (float) getWidth(), h = (float) getHeight();

    for (const auto& p : layout)
        p.child->setBounds (juce::roundToInt (w * p.x), juce::roundToInt (h * p.y),
                            juce::roundToInt (w * p.w), juce::roundToInt (h * p.h));
}

void SettingsComponent::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    // The top byte is the alpha: 0xc3 is 195 of 255, so this is about three quarters black, and
    // what lies behind the page stays faintly visible.
    g.fillAll (juce::Colour (0xc3000000));

    const juce::Rectangle<float> panel ((float) juce::roundToInt (w * 0.0728f), (float) juce::roundToInt (h * 0.0192f),
                                        (float) juce::roundToInt (w * 0.8516f), (float) juce::roundToInt (h * 0.9615f));
    g.setColour (juce::Colours::black.withBrightness (0.08f));
    g.fillRoundedRectangle (panel, 5.0f);
    g.setColour (juce::Colour (0xff313131));
    g.drawRoundedRectangle (panel, 5.0f, 2.0f);

    g.setColour (juce::Colour (0xff3e3e3e));
    g.fillRect (w * 0.5014f, h * 0.3077f, w * 0.1729f, h * 0.0362f);
    g.fillRect (w * 0.5014f, h * 0.3846f, w * 0.1729f, h * 0.0362f);

    if (background.isValid())
        g.drawImage (background, { 208.0f, 40.0f, 2352.0f, 1688.0f });
}

//==============================================================================
void SettingsComponent::setPluginState (corvane::PluginState* s, juce::Component* view)
{
    // Both are plain pointers that the handlers use later, so the state and the view must still
    // exist then. A null state leaves the controls as they are, and the handlers then save
    // nothing.
    state = s;
    mainView = view;

    if (state == nullptr)
        return;

    auto settings = state->loadSettingsFile();

    if (settings != nullptr)
    {
        // The controls are set without notification: a notified change would run the handlers,
        // which write the file again, resize the window or restart the stretch.
        authorName.setText (settings->getStringAttribute ("Author"), juce::dontSendNotification);
        beatStarterSwitch.setToggleState (settings->getBoolAttribute ("BeatStarter", false), juce::dontSendNotification);
        appendSwitch.setToggleState (settings->getBoolAttribute ("AppendName", false), juce::dontSendNotification);
        // The one switch that counts as on when the file does not name it; the others default to
        // off.
        pitchLinkSwitch.setToggleState (settings->getBoolAttribute ("LinkPitch", true), juce::dontSendNotification);
        keyLinkSwitch.setToggleState (settings->getBoolAttribute ("LinkSeqSliceStartNote", false), juce::dontSendNotification);
        drumStemsSwitch.setToggleState (settings->getBoolAttribute ("ExportDrumStems", false), juce::dontSendNotification);
        openGLSwitch.setToggleState (settings->getBoolAttribute ("EnableGUIRenderer", false), juce::dontSendNotification);
    }
    else if (auto* instrument = instrumentOf (state))
    {
        // Without a settings file the switches show what is in force, which is what a
        // click then writes.
        beatStarterSwitch.setToggleState (instrument->beatStarter, juce::dontSendNotification);
        appendSwitch.setToggleState (instrument->appendName, juce::dontSendNotification);
        pitchLinkSwitch.setToggleState (instrument->linkPitch, juce::dontSendNotification);
        keyLinkSwitch.setToggleState (instrument->linkSequencerStart, juce::dontSendNotification);
        drumStemsSwitch.setToggleState (instrument->exportDrumsAsStems, juce::dontSendNotification);
        openGLSwitch.setToggleState (instrument->guiRenderingEnabled, juce::dontSendNotification);
    }

    // The size has its own file, so it is shown whether or not Settings.txt could be read. The
    // read is limited in bytes; without a parsed element the scale the editor has now is shown
    // instead.
    if (auto size = corvane::UntrustedXml::parseFile (guiSizeFile(), corvane::limits::maximumSettingsFileBytes).element)
        showSize (size->getDoubleAttribute ("scale", defaultScale));
    else
        showSize (editorScale());

    if (settings != nullptr)
        quality.setText (settings->getStringAttribute ("Quality", "Good"), juce::dontSendNotification);
}

void SettingsComponent::setOpenGLVersion (int major, int minor)
{
    openGLVersion.setText ("OpenGL Version: " + juce::String (major) + "." + juce::String (minor), juce::dontSendNotification);
}

juce::File SettingsComponent::guiSizeFile() const
{
    // The file the editor reads its size from when it opens.
    return state != nullptr ? corvane::ZellAudioProcessorEditor::getGuiSizeFile (state->processor) : juce::File();
}

double SettingsComponent::editorScale() const
{
    // The view sits directly inside the editor, so the editor is its parent; a view without a
    // parent, or inside another kind of component, gives the default.
    if (mainView != nullptr)
        if (auto* editor = dynamic_cast<corvane::ZellAudioProcessorEditor*> (mainView->getParentComponent()))
            return editor->getScale();

    return defaultScale;
}

// A scale of 0.5 is shown as 100%, hence the factor 200: 0.625 becomes 125% and is found in the
// list, while 0.47 becomes 94%, which is no item and goes in as plain text.
void SettingsComponent::showSize (double scale)
{
    // The size as one of the menu's items, chosen (not the greyed text shown when none
    // is); a size reached by dragging the window's corner as its own percentage.
    const auto percent = juce::roundToInt (scale * 200.0);
    const auto index = sizeItems.indexOf (juce::String (percent) + "%");

    if (index >= 0)
        guiSize.setSelectedItemIndex (index, juce::dontSendNotification);
    else
        guiSize.setText (juce::String (percent) + "%", juce::dontSendNotification);
}

double SettingsComponent::scaleForSizeItem (const juce::String& itemText)
{
    // The reverse of showSize(): "125%" is read as 125 and gives 0.625. A text that is no item
    // gives 0.4, which showSize() would show as 80%.
    const auto index = sizeItems.indexOf (itemText);
    return index < 0 ? 0.4 : sizeItems[index].getDoubleValue() / 200.0;
}

void SettingsComponent::report (const juce::String& problem)
{
    if (reportProblem != nullptr)
        reportProblem (problem);
}

// False means not stored: silently without a state, with a report after a failed read or write.
// The handlers ignore the result, so a choice can hold in the running instrument though the file
// did not take it.
bool SettingsComponent::writeSetting (const juce::String& key, const juce::var& value)
{
    if (state == nullptr)
        return false;

    const auto file = state->contentFolder.getChildFile ("Settings.txt");
    // The file is read afresh for each write and one attribute is replaced, so the other settings,
    // including those written elsewhere in the meantime, are kept.
    auto settings = state->loadSettingsFile();

    if (settings == nullptr)
    {
        // A file that is there but unreadable may still be the user's to mend: keep it.
        if (file.exists())
        {
            report (TRANS ("The setting was not saved: \"") + file.getFullPathName() + TRANS ("\" could not be read."));
            return false;
        }

        settings = std::make_unique<juce::XmlElement> ("Settings");
    }

    // Values are stored as text: the switches pass 1 or 0, which getBoolAttribute() reads back as
    // true or false.
    settings->setAttribute (key, value.toString());

    if (state->saveSettingsFile (settings.get()))
        return true;

    report (TRANS ("The setting was not saved: \"") + file.getFullPathName() + TRANS ("\" could not be written."));
    return false;
}

void SettingsComponent::authorEntered()
{
    // The text is fitted before it is tested, so the fitted form is what gets stored, and a name
    // that comes out empty leaves the stored one alone.
    const auto name = corvane::fitText (authorName.getText());

    if (name.isNotEmpty())
        writeSetting ("Author", name);
}

void SettingsComponent::qualityChanged()
{
    const auto text = quality.getText();
    writeSetting ("Quality", text);

    if (auto* instrument = instrumentOf (state))
    {
        // The quality is set before the stretch is started, so that the new run works with it. Any
        // text other than the two named here counts as good.
        auto& stretch = instrument->getOfflineStretch();
        stretch.setQuality (text == "Better (Slower)" ? ztxQualityBetter
                          : text == "Best (Slow)"     ? ztxQualityBest
                                                      : ztxQualityGood);
        stretch.startStretch();
    }
}

void SettingsComponent::comboBoxChanged (juce::ComboBox* box)
{
    if (box != &guiSize)
        return;

    // The index picks the untranslated text, so the scale is right whatever language the menu
    // shows.
    auto scale = scaleForSizeItem (guiSize.getNumItems() > 0 && guiSize.getSelectedItemIndex() >= 0
                                       ? sizeItems[guiSize.getSelectedItemIndex()] : juce::String());

    if (mainView != nullptr)
    {
        mainView->setTransform (juce::AffineTransform::scale ((float) scale));

        if (auto* editor = mainView->getParentComponent())
        {
            // The window keeps its top left corner and takes the canvas size times the scale,
            // rounded to the nearest pixel: 1110.4 gives 1110 and 1110.5 gives 1111.
            const juce::Rectangle<int> bounds (editor->getX(), editor->getY(),
                                               (int) std::floor (canvasWidth * scale + 0.5), (int) std::floor (canvasHeight * scale + 0.5));

            // The instrument's editor resizes through its own constrainer, which keeps its
            // scale in step with the size.
            if (auto* scalable = dynamic_cast<corvane::ZellAudioProcessorEditor*> (editor))
            {
                // A size the screen cannot hold comes out smaller: what is shown is kept,
                // and the box says so, as it will after the next start.
                scalable->applyBoundsToComponent (*scalable, bounds);
                // From here on scale is what the editor really took, so the property and the file
                // below store that and not the size asked for. showSize() does not notify, so it
                // does not call back into this method.
                scale = scalable->getScale();
                showSize (scale);
            }
            else
                editor->setBounds (bounds);
        }
    }

    if (state == nullptr)
        return;

    // Stored twice: in the state's properties, and in the size file under the attribute that
    // setPluginState() reads back.
    state->properties.set (corvane::UI_SCALE_RATIO, scale);

    juce::XmlElement size ("GUISize");
    size.setAttribute ("scale", scale);

    // In the editor's own format: the default header, lines wrapped at 60, CR LF.
    if (! corvane::writeXmlFileSafely (size, guiSizeFile()))
        report (TRANS ("The size was not saved: \"") + guiSizeFile().getFullPathName() + TRANS ("\" could not be written."));
}

void SettingsComponent::buttonClicked (juce::Button* button)
{
    // Handled before the check for a state, so that the page can be closed without one.
    if (button == &back)
    {
        setVisible (false);

        if (openerButton != nullptr)
            openerButton->setToggleState (false, juce::dontSendNotification);

        return;
    }

    if (state == nullptr)
        return;

    if (button == &openFolder)
    {
        const auto folder = state->banksFolder;
        // The callback holds its own copy of the folder, so the message names the one that was
        // tried even if the state has since changed to another.
        folderReveal.reveal (folder, [this, folder]
        {
            report ("No file browser could be opened. The presets are in \"" + folder.getFullPathName() + "\".");
        });
        return;
    }

    auto* instrument = instrumentOf (state);
    // A toggle button has already flipped when its listeners are called, so this is the new state.
    const bool on = button->getToggleState();
    const int stored = on ? 1 : 0;

    if (button == &beatStarterSwitch)
    {
        if (instrument != nullptr)
            instrument->beatStarter = on;

        writeSetting ("BeatStarter", stored);
    }
    else if (button == &appendSwitch)
    {
        if (instrument != nullptr)
            instrument->appendName = on;

        writeSetting ("AppendName", stored);
    }
    else if (button == &pitchLinkSwitch)
    {
        if (instrument != nullptr)
        {
            instrument->linkPitch = on;
            // The sampler's semitone value at the moment of the click is stored along with the
            // link, whichever way the switch went. The cast cuts it to a whole number, so 2.7
            // would become 2.
            instrument->bassSemitoneAtDragStart = (int) state->getParameter (SAMPLERSEMITONE).getRangedValue();
        }

        writeSetting ("LinkPitch", stored);
    }
    else if (button == &keyLinkSwitch)
    {
        // Written here first, so that the switch survives a missing file; the processor
        // then writes its key into the file that now exists.
        writeSetting ("LinkSeqSliceStartNote", stored);

        // The engine switches before the view is told, so a callback that asks the engine finds
        // the new link in force.
        if (instrument != nullptr)
            instrument->setSequencerStartLinkedToSliceStart (on);

        if (onLinkSeqDrumsWithSliceStart != nullptr)
            onLinkSeqDrumsWithSliceStart (on);
    }
    else if (button == &drumStemsSwitch)
    {
        writeSetting ("ExportDrumStems", stored);

        if (instrument != nullptr)
            instrument->setExportDrumsAsStems (on);
    }
    else if (button == &openGLSwitch)
    {
        writeSetting ("EnableGUIRenderer", stored);

        if (instrument != nullptr)
            instrument->setGUIRenderingEnabled (on);

        // Told last, after the file and the instrument have been dealt with; without a callback
        // the choice goes no further than those two.
        if (onGUIRendererEnabled != nullptr)
            onGUIRendererEnabled (on);
    }
}
