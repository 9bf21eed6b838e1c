#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The instrument's embedded artwork and fonts. The images are drawn at build time by the
    artwork generator at the exact sizes the views use, and compiled in as pixel data. */
namespace corvane::artwork
{
struct Resource
{
    /** A file (a font) is stored as it is; an image as its pixels in the framework's
        layout (premultiplied ARGB or RGB), run-length coded and zlib-compressed in bands
        of rows, so that it unpacks at the speed of filling memory instead of through a PNG
        decode, and a part of it (a filmstrip's frame) without the rest. */
    enum class Kind { file, argb, rgb };

    const char* name;
    const unsigned char* data;
    int size;
    Kind kind;
    int width, height;
};

/** The resource of that name, or null. */
const Resource* find (const char* name);

/** The named image, shared through the framework's image cache; a null image when there
    is no such image. Its pixels are decoded the first time they are read or drawn. */
juce::Image getImage (const char* name);

/** The main view's background as a window shows it at a scale (the renderer's scale, as
    ArtworkScaling.h's physicalScaleOf gives it for an offered scale), made by the generator
    from the full-size picture exactly as resampling it at run time would; a null image at
    any other scale. */
juce::Image getScaledBackground (float scale);

/** A new image made from an image resource's pixels; a null image when the resource is
    no image or its data are damaged. */
juce::Image decode (const Resource& resource);

/** Every embedded resource, in the generator's order. */
juce::Array<const Resource*> getAll();

// Fonts (TrueType)
inline constexpr const char* latoRegular = "LatoRegular.ttf";
inline constexpr const char* latoBold    = "LatoBold.ttf";

// Main view
inline constexpr const char* background      = "background.png";        // 2776 x 1768
inline constexpr const char* logo            = "logo.png";              // 128 x 35
inline constexpr const char* knobFilmstrip52 = "knob52.png";            // 52 x 6656: 128 frames of 52 x 52
inline constexpr const char* settingsOn      = "settings_on.png";       // 152 x 52 each
inline constexpr const char* settingsOff     = "settings_off.png";
inline constexpr const char* settingsOver    = "settings_over.png";
inline constexpr const char* presetsTabOn    = "presets_on.png";        // 244 x 41 each
inline constexpr const char* presetsTabOff   = "presets_off.png";
inline constexpr const char* presetsTabOver  = "presets_over.png";
inline constexpr const char* samplesTabOn    = "samples_on.png";        // 244 x 41 each
inline constexpr const char* samplesTabOff   = "samples_off.png";
inline constexpr const char* samplesTabOver  = "samples_over.png";

// Sample browser
inline constexpr const char* sampleBrowserStrip = "samplebrowser_strip.png"; // 531 x 95
inline constexpr const char* closeFoldersOn     = "closefolders_on.png";     // 153 x 58 each
inline constexpr const char* closeFoldersOff    = "closefolders_off.png";
inline constexpr const char* closeFoldersOver   = "closefolders_over.png";

// Settings page
inline constexpr const char* settingBackground = "settingbackground.png"; // 1353 x 761

// Effect panels
inline constexpr const char* knobFilmstrip60 = "knob60.png";            // 60 x 6912: 128 frames of 60 x 54
inline constexpr const char* meterFilmstrip  = "meter.png";             // 4600 x 139: 100 frames of 46 x 139

// Preset browser buttons (on, off, over each)
inline constexpr const char* createBankOn      = "browser_createbank_on.png";   // 120 x 62
inline constexpr const char* createBankOff     = "browser_createbank_off.png";
inline constexpr const char* createBankOver    = "browser_createbank_over.png";
inline constexpr const char* previousBankOn    = "browser_previous_on.png";     // 49 x 62, banks and presets
inline constexpr const char* previousBankOff   = "browser_previous_off.png";
inline constexpr const char* previousBankOver  = "browser_previous_over.png";
inline constexpr const char* nextBankOn        = "browser_next_on.png";         // 56 x 62, banks and presets
inline constexpr const char* nextBankOff       = "browser_next_off.png";
inline constexpr const char* nextBankOver      = "browser_next_over.png";
inline constexpr const char* saveOn            = "browser_save_on.png";         // 120 x 62
inline constexpr const char* saveOff           = "browser_save_off.png";
inline constexpr const char* saveOver          = "browser_save_over.png";
inline constexpr const char* initOn            = "browser_init_on.png";         // 114 x 62
inline constexpr const char* initOff           = "browser_init_off.png";
inline constexpr const char* initOver          = "browser_init_over.png";
inline constexpr const char* shopOn            = "browser_shop_on.png";         // 114 x 62
inline constexpr const char* shopOff           = "browser_shop_off.png";
inline constexpr const char* shopOver          = "browser_shop_over.png";

// Slice edit page
inline constexpr const char* knobFilmstrip90   = "knob90.png";          // 90 x 11520: 128 frames of 90 x 90
inline constexpr const char* stretchSwitch     = "stretch_switch.png";  // 474 x 74: 3 frames of 158 x 74
inline constexpr const char* fxRoutingSwitch   = "fxrouting_switch.png";// 720 x 74: 4 frames of 180 x 74
inline constexpr const char* loopOn            = "loop_on.png";         // 153 x 58 each
inline constexpr const char* loopOff           = "loop_off.png";
inline constexpr const char* loopOver          = "loop_over.png";
inline constexpr const char* reverseOn         = "reverse_on.png";      // 154 x 58 each
inline constexpr const char* reverseOff        = "reverse_off.png";
inline constexpr const char* reverseOver       = "reverse_over.png";
inline constexpr const char* formantsOn        = "formants_on.png";     // 154 x 58 each
inline constexpr const char* formantsOff       = "formants_off.png";
inline constexpr const char* formantsOver      = "formants_over.png";
inline constexpr const char* sliceLoopOn       = "sliceloop_on.png";    // 153 x 45 each
inline constexpr const char* sliceLoopOff      = "sliceloop_off.png";
inline constexpr const char* sliceLoopOver     = "sliceloop_over.png";
inline constexpr const char* sliceReverseOn    = "slicereverse_on.png"; // 153 x 45 each
inline constexpr const char* sliceReverseOff   = "slicereverse_off.png";
inline constexpr const char* sliceReverseOver  = "slicereverse_over.png";

// Sequencer panel and pages
inline constexpr const char* drumPageBackground  = "drumpage_background.png";   // 2266 x 1108
inline constexpr const char* sequencerBackground = "sequencer_background.png";  // 2242 x 1110
// The sequencer panel's buttons: each stem names three images, stem + "_on.png",
// "_off.png" and "_over.png".
inline constexpr const char* mainEditorTab   = "maineditor";    // 349 x 57
inline constexpr const char* sliceSeqTab     = "sliceseq";      // 289 x 58
inline constexpr const char* drumSeqTab      = "drumseq";       // 229 x 58
inline constexpr const char* bassSeqTab      = "bassseq";       // 229 x 58
inline constexpr const char* playlistTab     = "playlist";      // 289 x 58
inline constexpr const char* muteButton      = "mute";          // 59 x 58
inline constexpr const char* drumMuteButton  = "drummute";      // 59 x 57
inline constexpr const char* patternButton   = "pattern";       // 111 x 58
inline constexpr const char* songButton      = "song";          // 111 x 58
inline constexpr const char* playButton      = "play";          // 58 x 58
inline constexpr const char* stopButton      = "stop";          // 57 x 58

// Slicer panel
inline constexpr const char* cropOn          = "crop_on.png";           // 148 x 44 each
inline constexpr const char* cropOff         = "crop_off.png";
inline constexpr const char* cropOver        = "crop_over.png";
inline constexpr const char* playToEndOn     = "playtoend_on.png";      // 148 x 44 each
inline constexpr const char* playToEndOff    = "playtoend_off.png";
inline constexpr const char* playToEndOver   = "playtoend_over.png";
inline constexpr const char* syncBpmOn       = "syncbpm_on.png";        // 148 x 44 each
inline constexpr const char* syncBpmOff      = "syncbpm_off.png";
inline constexpr const char* syncBpmOver     = "syncbpm_over.png";
}
