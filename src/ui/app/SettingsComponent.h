#pragma once

#include "corvane_lib/PluginState.h"
#include "corvane_lib/gui/Fonts.h"
#include "corvane_lib/gui/MorvekLookAndFeel.h"
#include "corvane_lib/gui/ZellComboBox.h"
#include "ui/app/FolderReveal.h"
#include <functional>
#include <vector>

/** The settings and credits page, laid over the whole main view: the author name, the
    offline stretch quality, the editor size, OpenGL rendering, the option switches, the
    content folder, the version and the credits.
    Every setting is written the moment it changes ("Settings.txt" in the content folder,
    "GUISize.txt" where the editor reads it); closing the page writes nothing. A file that cannot be written is
    reported to the user. Message thread only.
*/
class SettingsComponent  : public juce::Component,
                           public juce::ComboBox::Listener,
                           public juce::Button::Listener
{
public:
    static constexpr int canvasWidth = 2776, canvasHeight = 1768;

    SettingsComponent();
    ~SettingsComponent() override;

    /** Loads the current settings into the controls. The main view is the page's parent;
        its parent in turn is the editor, which the size menu resizes. */
    void setPluginState (corvane::PluginState* state, juce::Component* mainView);
    void setOpenGLVersion (int major, int minor);

    void paint (juce::Graphics&) override;
    void resized() override;
    void comboBoxChanged (juce::ComboBox*) override;
    void buttonClicked (juce::Button*) override;

    /** The scale a size item stands for: its percentage over 200 (0.4 for none). */
    static double scaleForSizeItem (const juce::String& itemText);

    juce::Button* openerButton = nullptr;

    /** The main view's and the editor's parts of two switches, set by the main view. */
    std::function<void (bool)> onLinkSeqDrumsWithSliceStart;
    std::function<void (bool)> onGUIRendererEnabled;
    /** Tells the user of a file that could not be written, or of a folder that no file
        browser could show; an alert box unless replaced. */
    std::function<void (const juce::String&)> reportProblem;
    /** Shows the presets folder; tests choose its handler. */
    FolderReveal folderReveal;

    juce::Label title, version, authorCaption;
    juce::TextEditor authorName;
    juce::Label appendCaption;
    juce::ToggleButton appendSwitch;
    juce::Label qualityCaption;
    corvane::ZellComboBox quality;
    juce::Label sizeCaption;
    corvane::ZellComboBox guiSize;
    juce::Label openGLCaption;
    juce::ToggleButton openGLSwitch;
    juce::Label pitchLinkCaption;
    juce::ToggleButton pitchLinkSwitch;
    juce::Label beatStarterCaption;
    juce::ToggleButton beatStarterSwitch;
    juce::Label keyLinkCaption;
    juce::ToggleButton keyLinkSwitch;
    juce::Label drumStemsCaption;
    juce::ToggleButton drumStemsSwitch;
    juce::Label folderCaption;
    juce::ToggleButton openFolder;
    juce::ToggleButton back;
    juce::Label openGLVersion;

    juce::Label leftHeading, programmingCaption, programmingName, designCaption, designName,
                stretchCaption, stretchName, graphicsCaption, graphicsName, rightHeading;
    juce::Label contentNames[10];

private:
    /** The product look with combo box texts sized for this page's rows. */
    struct ComboLook  : public MorvekLookAndFeel
    {
        juce::Font getComboBoxFont (juce::ComboBox&) override   { return corvane::fonts::make (36.0f); }
    };

    ComboLook comboLook;     // outlives the combo boxes that use it

    struct Placement
    {
        juce::Component* child;
        float x, y, w, h;
    };

    static constexpr double defaultScale = 0.5;

    /** The size box shows that scale. */
    void showSize (double scale);
    /** The scale of the editor holding the page, or the default one outside an editor. */
    double editorScale() const;

    void place (juce::Component&, float x, float y, float w, float h);
    /** Hides the credit lines without a name, and a heading with nothing under it. */
    void showOnlyCreditsWithContent();
    juce::Label& caption (juce::Label&, const juce::String& text, float fontHeight = 40.0f);
    juce::Label& nameLine (juce::Label&, const juce::String& text);
    juce::Label& heading (juce::Label&, const juce::String& text, float fontHeight);
    juce::ToggleButton& toggle (juce::ToggleButton&, const juce::String& text, const juce::String& tooltip);

    void authorEntered();
    void qualityChanged();
    /** Sets one key of "Settings.txt", creating the file when there is none; a file that
        exists but does not load is left as it is. False (and reported) on a failed write. */
    bool writeSetting (const juce::String& key, const juce::var& value);
    void report (const juce::String& problem);

    juce::File guiSizeFile() const;

    corvane::PluginState* state = nullptr;
    juce::Component* mainView = nullptr;
    juce::Image background;
    std::vector<Placement> layout;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsComponent)
};
