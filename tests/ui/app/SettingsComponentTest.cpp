// The settings page as a user meets it: typing the author name, choosing the stretch
// quality and the editor size, flipping the switches with and without a settings file,
// files that cannot be written, and the page closed and opened again.

#include "TestPictures.h"
#include "ui/app/SettingsComponent.h"
#include "corvane_lib/gui/ZellAudioProcessorEditor.h"
#include "engine/ProcessorTestSupport.h"
#include "GuiTestSupport.h"
#include "TestHelpers.h"
#include "corvane_lib/Identifiers.h"
#include "sample/Ztx.h"
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace
{
struct StretchStartCount  : public OfflineZTXStretch::Listener
{
    void stretchStarted (Sample*, OfflineZTXStretch* s) override   { qualities.push_back (s->getQuality()); }
    std::vector<int> qualities;
};

/** The page inside a stand-in main view inside a stand-in editor, as the editor holds it. */
struct SettingsPage  : public ::testing::Test
{
    void SetUp() override
    {
        processor = makeProcessor (maker.folder);
        editor.setBounds (10, 20, 1388, 884);
        editor.addAndMakeVisible (mainView);
        mainView.setBounds (0, 0, SettingsComponent::canvasWidth, SettingsComponent::canvasHeight);
        openPage();
    }

    /** A page built afresh and opened, as a new editor shows it. */
    void openPage()
    {
        page = std::make_unique<SettingsComponent>();
        page->reportProblem = [this] (const juce::String& problem) { problems.add (problem); };
        mainView.addChildComponent (*page);
        page->setPluginState (&processor->state, &mainView);
        page->setVisible (true);
    }

    juce::File settingsFile() const     { return processor->state.contentFolder.getChildFile ("Settings.txt"); }
    juce::File sizeFile() const         { return ZellAudioProcessorEditor::getGuiSizeFile (*processor); }

    std::unique_ptr<juce::XmlElement> settings() const   { return juce::parseXML (settingsFile()); }

    void enterAuthor (const juce::String& name)
    {
        page->authorName.setText (name, juce::dontSendNotification);
        page->authorName.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        pumpMessages (10);      // the editor posts its Return to itself
    }

    void click (juce::Button& b)
    {
        b.triggerClick();
        pumpMessages (10);
    }

    TemporaryMakerFolder maker;
    std::unique_ptr<CorvaneSlicerAudioProcessor> processor;
    juce::Component editor, mainView;
    std::unique_ptr<SettingsComponent> page;
    juce::StringArray problems;
};
}

TEST_F (SettingsPage, AuthorNameIsSavedOnReturn)
{
    ASSERT_FALSE (settingsFile().exists());

    // An empty name writes nothing.
    enterAuthor ({});
    EXPECT_FALSE (settingsFile().exists());

    // Without a settings file the name alone makes one.
    enterAuthor ("Mara K");
    auto xml = settings();
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Settings");
    EXPECT_EQ (xml->getNumAttributes(), 1);
    EXPECT_EQ (xml->getStringAttribute ("Author"), "Mara K");

    // With one, the name joins what it holds.
    settingsFile().replaceWithText ("<Settings Quality=\"Best (Slow)\" StartNote=\"C3\"/>");
    enterAuthor ("Ovid");
    xml = settings();
    EXPECT_EQ (xml->getStringAttribute ("Author"), "Ovid");
    EXPECT_EQ (xml->getStringAttribute ("Quality"), "Best (Slow)");
    EXPECT_EQ (xml->getStringAttribute ("StartNote"), "C3");

    openPage();
    EXPECT_EQ (page->authorName.getText(), "Ovid");
    EXPECT_TRUE (problems.isEmpty());
}

TEST_F (SettingsPage, QualityIsSavedAndRestartsTheStretchAtThatQuality)
{
    processor->getLoop().loadSound (writeTone (maker.folder.getChildFile ("loop.wav"), 44100), true, false);
    ASSERT_TRUE (pumpUntil ([this] { return processor->getLoop().hasAudio() && ! processor->getLoop().isLoading(); }));
    pumpMessages (200);

    StretchStartCount starts;
    processor->getOfflineStretch().addListener (&starts);

    struct Case { int id; const char* text; int code; };
    for (auto c : { Case { 3, "Best (Slow)", ztxQualityBest }, Case { 2, "Better (Slower)", ztxQualityBetter },
                    Case { 1, "Good (Fast)", ztxQualityGood } })
    {
        SCOPED_TRACE (c.text);
        // Each render finishes before the next choice: the copy then stands at the last
        // quality chosen, and every other one renders anew.
        ASSERT_TRUE (pumpUntil ([this] { return ! processor->getOfflineStretch().isRendering(); }));
        pumpMessages (10);
        starts.qualities.clear();
        page->quality.setSelectedId (c.id, juce::sendNotificationSync);
        pumpMessages (10);

        EXPECT_EQ (settings()->getStringAttribute ("Quality"), c.text);
        EXPECT_EQ (processor->getOfflineStretch().getQuality(), c.code);
        EXPECT_EQ (starts.qualities, std::vector<int> { c.code });

        openPage();
        EXPECT_EQ (page->quality.getText(), c.text);
    }

    processor->getOfflineStretch().removeListener (&starts);
}

TEST_F (SettingsPage, SizeChoicesResizeTheEditorAndAreRemembered)
{
    struct Case { const char* item; int width, height; double scale; const char* shownAgain; };
    const Case cases[] = { { "200%", 2776, 1768, 1.0, "200%" }, { "125%", 1735, 1105, 0.625, "125%" },
                           { "50%", 694, 442, 0.25, "50%" }, { "100%", 1388, 884, 0.5, "100%" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.item);
        page->guiSize.setSelectedItemIndex (juce::StringArray ({ "50%", "60%", "70%", "80%", "90%", "100%", "110%", "125%",
                                                                 "140%", "150%", "175%", "200%" }).indexOf (c.item),
                                            juce::sendNotificationSync);

        EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (10, 20, c.width, c.height));
        EXPECT_EQ (mainView.getTransform(), juce::AffineTransform::scale ((float) c.scale));
        EXPECT_DOUBLE_EQ ((double) processor->state.properties[UI_SCALE_RATIO], c.scale);

        auto stored = juce::parseXML (sizeFile());
        ASSERT_NE (stored, nullptr);
        EXPECT_EQ (stored->getTagName(), "GUISize");
        EXPECT_DOUBLE_EQ (stored->getDoubleAttribute ("scale"), c.scale);

        openPage();
        EXPECT_EQ (page->guiSize.getText(), c.shownAgain);
    }

    // A size file without a scale reads as the default half size.
    sizeFile().replaceWithText ("<GUISize/>");
    openPage();
    EXPECT_EQ (page->guiSize.getText(), "100%");
    EXPECT_TRUE (problems.isEmpty());
}

TEST_F (SettingsPage, SwitchesSetTheInstrumentAndKeepTheirStateWithoutASettingsFile)
{
    struct Case { juce::ToggleButton SettingsComponent::* toggle; const char* key; bool CorvaneSlicerAudioProcessor::* flag; };
    const Case cases[] = {
        { &SettingsComponent::beatStarterSwitch, "BeatStarter",           &CorvaneSlicerAudioProcessor::beatStarter },
        { &SettingsComponent::appendSwitch,      "AppendName",            &CorvaneSlicerAudioProcessor::appendName },
        { &SettingsComponent::pitchLinkSwitch,   "LinkPitch",             &CorvaneSlicerAudioProcessor::linkPitch },
        { &SettingsComponent::keyLinkSwitch,     "LinkSeqSliceStartNote", &CorvaneSlicerAudioProcessor::linkSequencerStart },
        { &SettingsComponent::drumStemsSwitch,   "ExportDrumStems",       &CorvaneSlicerAudioProcessor::exportDrumsAsStems },
        { &SettingsComponent::openGLSwitch,      "EnableGUIRenderer",     &CorvaneSlicerAudioProcessor::guiRenderingEnabled },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        settingsFile().deleteFile();
        openPage();

        // With no file the switch shows what is in force; a click flips both.
        auto& toggle = (*page).*(c.toggle);
        const bool wasOn = (*processor).*(c.flag);
        EXPECT_EQ (toggle.getToggleState(), wasOn);

        click (toggle);
        EXPECT_EQ ((*processor).*(c.flag), ! wasOn);

        // The file now holds the switch, so the next start and the next page keep it.
        auto xml = settings();
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getBoolAttribute (c.key, wasOn), ! wasOn);

        openPage();
        EXPECT_EQ (((*page).*(c.toggle)).getToggleState(), ! wasOn);

        // Flipped back, with the file there.
        click ((*page).*(c.toggle));
        EXPECT_EQ ((*processor).*(c.flag), wasOn);
        EXPECT_EQ (settings()->getBoolAttribute (c.key, ! wasOn), wasOn);
    }

    EXPECT_TRUE (problems.isEmpty());
}

TEST_F (SettingsPage, SwitchesHandTheirPartsToTheMainViewAndEditor)
{
    juce::Array<bool> keyLink, renderer;
    page->onLinkSeqDrumsWithSliceStart = [&] (bool on) { keyLink.add (on); };
    page->onGUIRendererEnabled = [&] (bool on) { renderer.add (on); };

    click (page->keyLinkSwitch);
    click (page->openGLSwitch);
    click (page->openGLSwitch);
    EXPECT_EQ (keyLink, juce::Array<bool> (true));
    EXPECT_EQ (renderer, juce::Array<bool> ({ true, false }));

    processor->state.getParameter (SAMPLERSEMITONE).setRangedValue (-5.0f, false);
    click (page->pitchLinkSwitch);
    EXPECT_EQ (processor->bassSemitoneAtDragStart, -5);
}

TEST_F (SettingsPage, FilesThatCannotBeWrittenAreReported)
{
    // A folder, not empty, where each file should go: neither can be written.
    settingsFile().getChildFile ("kept").create();
    sizeFile().getChildFile ("kept").create();

    enterAuthor ("Mara K");
    ASSERT_EQ (problems.size(), 1);
    EXPECT_TRUE (problems[0].contains ("Settings.txt")) << problems[0];

    page->guiSize.setSelectedId (12, juce::sendNotificationSync);
    ASSERT_EQ (problems.size(), 2);
    EXPECT_TRUE (problems[1].contains ("GUISize.txt")) << problems[1];

    // A settings file that does not read is the user's: it is kept, and the user told.
    settingsFile().deleteRecursively();
    settingsFile().replaceWithText ("<Settings Author=\"Ov");
    click (page->appendSwitch);
    EXPECT_EQ (settingsFile().loadFileAsString(), "<Settings Author=\"Ov");
    EXPECT_EQ (problems.size(), 3);
    EXPECT_TRUE (processor->appendName);
}

TEST_F (SettingsPage, OpenFolderSaysWhereThePresetsAreWhenNoFileBrowserOpens)
{
    // A machine without a desktop: nothing can show the folder.
    page->folderReveal.handler = "corvane-no-such-file-browser";
    click (page->openFolder);
    ASSERT_TRUE (pumpUntil ([this] { return ! problems.isEmpty(); }, 60000));
    EXPECT_EQ (problems, juce::StringArray ({ "No file browser could be opened. The presets are in \""
                                              + processor->state.banksFolder.getFullPathName() + "\"." }));
}

TEST_F (SettingsPage, BackClosesThePageAndReleasesTheSettingsButton)
{
    juce::ToggleButton settingsButton;
    settingsButton.setToggleState (true, juce::dontSendNotification);
    page->openerButton = &settingsButton;

    click (page->back);
    EXPECT_FALSE (page->isVisible());
    EXPECT_FALSE (settingsButton.getToggleState());
    EXPECT_FALSE (page->back.getToggleState());

    page->setPluginState (&processor->state, &mainView);
    page->setVisible (true);
    EXPECT_TRUE (page->isVisible());
}

TEST_F (SettingsPage, RenderedForALook)
{
    processor->state.contentFolder.createDirectory();
    settingsFile().replaceWithText ("<Settings Author=\"Mara K\" Quality=\"Better (Slower)\" LinkPitch=\"1\" BeatStarter=\"1\"/>");
    sizeFile().replaceWithText ("<GUISize scale=\"0.625\"/>");
    openPage();
    page->setOpenGLVersion (4, 1);
    page->setLookAndFeel (processor->state.getLookAndFeel());

    EXPECT_EQ (page->title.getBounds(), juce::Rectangle<int> (968, 104, 833, 72));
    EXPECT_EQ (page->keyLinkSwitch.getBounds(), juce::Rectangle<int> (1392, 979, 480, 64));
    EXPECT_EQ (page->back.getBounds(), juce::Rectangle<int> (1968, 64, 568, 104));
    EXPECT_EQ (page->contentNames[9].getBounds(), juce::Rectangle<int> (2000, 1552, 321, 49));
    EXPECT_EQ (page->openGLVersion.getText(), "OpenGL Version: 4.1");

    const auto image = snapshot (*page);
    corvane::test::savePng (image, "settings_page.png");

    // The controls' column draws on the panel, not past it.
    EXPECT_FALSE (inkBounds (image.getClippedImage ({ 1392, 280, 480, 990 }), juce::Colour (0xff141414)).isEmpty());
    page->setLookAndFeel (nullptr);
}

TEST_F (SettingsPage, CreditsShowOnlyWhatHasANameAndTheVersionLineKeepsOffTheHeaderRule)
{
    page->setLookAndFeel (processor->state.getLookAndFeel());

    // Every caption that shows has its name beside it; no heading stands over nothing.
    for (auto [caption, name] : { std::pair { &page->programmingCaption, &page->programmingName },
                                  { &page->designCaption, &page->designName }, { &page->stretchCaption, &page->stretchName },
                                  { &page->graphicsCaption, &page->graphicsName } })
    {
        EXPECT_EQ (caption->isVisible(), name->getText().isNotEmpty()) << caption->getText();
        EXPECT_EQ (name->isVisible(), name->getText().isNotEmpty()) << caption->getText();
    }

    bool anyContentName = false;
    for (auto& name : page->contentNames)
    {
        EXPECT_EQ (name.isVisible(), name.getText().isNotEmpty());
        anyContentName = anyContentName || name.getText().isNotEmpty();
    }
    EXPECT_EQ (page->rightHeading.isVisible(), anyContentName);
    EXPECT_TRUE (page->leftHeading.isVisible());

    // The background's header band ends in a rule across the panel; the version's text
    // starts clearly below it.
    const auto image = snapshot (*page);
    int ruleBottom = -1;
    for (int y = 150; y < 260; ++y)
        if (const auto p = image.getPixelAt (300, y); p.getGreen() - p.getRed() > 10)   // the accent's teal
            ruleBottom = y;
    ASSERT_GT (ruleBottom, 0) << "the rule under the header band";

    const auto ink = inkBounds (image.getClippedImage (page->version.getBounds().withY (ruleBottom + 1).withHeight (80)),
                                image.getPixelAt (page->version.getX() + 2, ruleBottom + 40));
    ASSERT_FALSE (ink.isEmpty());
    EXPECT_GE (ink.getY(), 4) << "the version line's text touches the rule at " << ruleBottom;
    page->setLookAndFeel (nullptr);
}

//==============================================================================
// The page inside the instrument's own editor.

#include "EditorTestSupport.h"

TEST (SettingsPageInTheEditor, SettingsButtonOpensThePageAndItsSizeMenuResizesTheEditor)
{
    EditorFixture f;
    f.guiSizeFile().replaceWithText ("<GUISize scale=\"0.5\"/>");
    auto* editor = &f.open();
    auto& view = editor->getMainUI();
    auto& page = view.getSettingsPage();
    ASSERT_EQ (page.getParentComponent(), &view);
    EXPECT_FALSE (page.isVisible());

    // The Settings button opens it, with the OpenGL version found.
    view.openGLMajorVersion = 3;
    view.openGLMinorVersion = 3;
    view.settingsButton->triggerClick();
    pumpMessages (10);
    ASSERT_TRUE (view.settingsButton->getToggleState());
    EXPECT_TRUE (page.isVisible());
    EXPECT_EQ (page.openGLVersion.getText(), "OpenGL Version: 3.3");
    EXPECT_EQ (page.guiSize.getText(), "100%");

    // "125%" resizes the editor, which keeps its content on the canvas at the new scale.
    page.guiSize.setSelectedId (8, juce::sendNotificationSync);
    EXPECT_EQ (editor->getWidth(), 1735);
    EXPECT_EQ (editor->getHeight(), 1105);
    EXPECT_DOUBLE_EQ (editor->getScale(), 0.625);
    EXPECT_EQ (view.getTransform(), juce::AffineTransform::scale (0.625f));

    // Back closes the page and releases the button; the button opens it again.
    page.back.triggerClick();
    pumpMessages (10);
    EXPECT_FALSE (page.isVisible());
    EXPECT_FALSE (view.settingsButton->getToggleState());
    view.settingsButton->triggerClick();
    pumpMessages (10);
    EXPECT_TRUE (page.isVisible());
    view.settingsButton->triggerClick();
    pumpMessages (10);
    EXPECT_FALSE (page.isVisible());

    // An editor opened again comes up at the size chosen, and its page says so.
    f.close();
    editor = &f.open();
    EXPECT_EQ (editor->getWidth(), 1735);
    editor->getMainUI().settingsButton->triggerClick();
    pumpMessages (10);
    EXPECT_EQ (editor->getMainUI().getSettingsPage().guiSize.getText(), "125%");
    f.close();
}

// The name goes into every preset saved: however long the text typed, it is kept within
// what a preset's field holds, and "Settings.txt" stays readable.
TEST_F (SettingsPage, AVeryLongAuthorNameIsKeptWithinWhatPresetsHold)
{
    enterAuthor (juce::String::repeatedString ("n", 1100));

    auto xml = processor->state.loadSettingsFile();
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("Author"), juce::String::repeatedString ("n", corvane::limits::maximumTextLength));
    EXPECT_TRUE (problems.isEmpty());
}
