#include "corvane_lib/gui/ZellAudioProcessorEditor.h"
#include "corvane_lib/Identifiers.h"
#include "corvane_lib/UntrustedXml.h"
#include <cmath>

namespace corvane
{
ZellAudioProcessorEditor::ZellAudioProcessorEditor (ZellAudioProcessor& p)
    : juce::AudioProcessorEditor (p), processor (&p)
{
    // An X error on our connection (a window the host has just destroyed) would reach the
    // host's handler, which may end the host.
    if (isInPlugInHost())
        x11::XErrorGuard::installForPlugInEditor();
}

ZellAudioProcessorEditor::~ZellAudioProcessorEditor()
{
    juce::PopupMenu::dismissAllActiveMenus();
    resizer.reset();
    content.reset();
}

void ZellAudioProcessorEditor::setContentComponent (std::unique_ptr<juce::Component> newContent)
{
    content = std::move (newContent);

    if (content != nullptr)
        addAndMakeVisible (*content);

    resizer = std::make_unique<juce::ResizableCornerComponent> (this, this);
    addAndMakeVisible (*resizer);
    resizer->addMouseListener (this, false);
    // The user changes the size through the settings page; the corner stays hidden.
    resizer->setVisible (false);
    resizer->setOpaque (false);
}

juce::File ZellAudioProcessorEditor::getGuiSizeFile (const ZellAudioProcessor& p)
{
    return p.state.dataFolder.getChildFile ("GUISize.txt");
}

double ZellAudioProcessorEditor::startingScale (int rememberedWidth, const juce::XmlElement* guiSize, int canvasWidth)
{
    double wanted = defaultScale;

    if (rememberedWidth >= 1 && canvasWidth > 0)
        wanted = (double) ((float) rememberedWidth / (float) canvasWidth);
    else if (guiSize != nullptr)
        wanted = guiSize->getDoubleAttribute ("scale", defaultScale);

    if (! std::isfinite (wanted))
        return defaultScale;

    return juce::jlimit (minimumScale, maximumScale, wanted);
}

void ZellAudioProcessorEditor::setCanvasFromContent()
{
    scaleStored = true;

    if (content != nullptr)
    {
        baseWidth = content->getWidth();
        baseHeight = content->getHeight();
    }

    setFixedAspectRatio ((double) ((float) baseWidth / (float) baseHeight));
    halfSizeReset = true;
    setSizeLimits (baseWidth / 4, baseHeight / 4, baseWidth, baseHeight);

    // A host may size the plug-in's editor within these limits and at this shape, and is
    // told so: a host that took the editor for one of a fixed size put its window back to
    // the first size whenever the editor was opened again. The standalone's window keeps
    // the size chosen on the settings page.
    if (processor->wrapperType != juce::AudioProcessor::wrapperType_Standalone)
        setConstrainer (this);

    // The standalone opens at the size last chosen on the settings page, which is written
    // at once, rather than at the size its session kept: a process that ended without
    // quitting saved no session, and the window and the settings page would disagree.
    const bool standalone = processor->wrapperType == juce::AudioProcessor::wrapperType_Standalone;
    const int rememberedWidth = standalone ? 0 : processor->editorWidth;

    std::unique_ptr<juce::XmlElement> guiSize;

    if (rememberedWidth < 1)
    {
        const auto file = getGuiSizeFile (*processor);

        if (file.existsAsFile())
            guiSize = UntrustedXml::parseFile (file, limits::maximumSettingsFileBytes).element;
    }

    const double startScale = startingScale (rememberedWidth, guiSize.get(), baseWidth);
    int width = (int) (startScale * baseWidth);
    int height = (int) (startScale * baseHeight);

    if (rememberedWidth >= 1)
    {
        // The host's remembered size as it was, unless it was out of range.
        if (processor->editorWidth == juce::jlimit (getMinimumWidth(), baseWidth, processor->editorWidth))
            width = processor->editorWidth;

        // The height as the host gave it, within range: its shape need not be the canvas's.
        if (processor->editorHeight == juce::jlimit (getMinimumHeight(), baseHeight, processor->editorHeight))
            height = processor->editorHeight;
    }
    else if (guiSize == nullptr)
    {
        width = baseWidth / 2;
        height = baseHeight / 2;
    }

    scale = startScale;
    processor->state.properties.set (UI_SCALE_RATIO, scale);

    if (content != nullptr)
        content->setTransform (juce::AffineTransform::scale ((float) scale));

    const juce::ScopedValueSetter<bool> openingNow (opening, true);
    setBounds (getX(), getY(), width, height);
}

void ZellAudioProcessorEditor::applyScale (double newScale)
{
    scale = newScale;
    processor->state.properties.set (UI_SCALE_RATIO, scale);

    if (content != nullptr)
        content->setTransform (juce::AffineTransform::scale ((float) scale));
}

void ZellAudioProcessorEditor::applyBoundsToComponent (juce::Component&, juce::Rectangle<int> bounds)
{
    bounds = fitWithinWorkArea (bounds);
    setBounds (bounds);
    applyScale ((double) ((float) bounds.getWidth() / (float) baseWidth));
    keepWindowWithinWorkArea();
}

juce::Rectangle<int> ZellAudioProcessorEditor::getWorkArea() const
{
    auto* top = getTopLevelComponent();

    if (top == nullptr || top->getPeer() == nullptr)
        return {};

    if (auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (top->getScreenBounds()))
    {
        // The window's frame and title bar take their part of the area too.
        auto area = display->userArea;
        area = top->getPeer()->getFrameSize().subtractedFrom (area);
        return area.withTrimmedRight (top->getWidth() - getWidth()).withTrimmedBottom (top->getHeight() - getHeight());
    }

    return {};
}

juce::Rectangle<int> ZellAudioProcessorEditor::fitWithinWorkArea (juce::Rectangle<int> bounds) const
{
    const auto area = getWorkArea();

    if (area.isEmpty() || baseWidth <= 0 || baseHeight <= 0
        || (bounds.getWidth() <= area.getWidth() && bounds.getHeight() <= area.getHeight()))
        return bounds;

    // A size the screen cannot hold becomes the largest of the canvas's shape that it can,
    // never smaller than the smallest size.
    const auto fitting = juce::jmin ((double) area.getWidth() / baseWidth, (double) area.getHeight() / baseHeight);
    const auto fitScale = juce::jmax (minimumScale, fitting);
    return bounds.withSize ((int) (fitScale * baseWidth), (int) (fitScale * baseHeight));
}

void ZellAudioProcessorEditor::keepWindowWithinWorkArea()
{
    // Only the standalone's own window is moved: a host places its windows itself.
    auto* window = dynamic_cast<juce::ResizableWindow*> (getTopLevelComponent());

    if (window == nullptr || window->getPeer() == nullptr)
        return;

    if (auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window->getScreenBounds()))
    {
        const auto area = window->getPeer()->getFrameSize().subtractedFrom (display->userArea);
        const auto bounds = window->getBounds();
        const auto placed = bounds.constrainedWithin (area);

        if (placed != bounds)
            window->setBounds (placed);
    }
}

bool ZellAudioProcessorEditor::isInPlugInHost() const
{
    return processor->wrapperType != juce::AudioProcessor::wrapperType_Standalone
        && processor->wrapperType != juce::AudioProcessor::wrapperType_Undefined;
}

void ZellAudioProcessorEditor::parentHierarchyChanged()
{
    juce::AudioProcessorEditor::parentHierarchyChanged();

    // A host that reads the view's size as its window's smallest one (Ardour reads it once,
    // right after the view is placed in the window) is shown the smallest size there, and
    // is then asked for the size wanted: the window opens at that size, and the host may
    // still make it as small as the limits allow.
    if (getPeer() != nullptr && scaleStored && ! placedInHost && isInPlugInHost())
    {
        placedInHost = true;
        const auto wanted = getBounds();
        const auto remembered = juce::Point<int> (processor->editorWidth, processor->editorHeight);

        if (wanted.getWidth() > getMinimumWidth() || wanted.getHeight() > getMinimumHeight())
        {
            {
                const juce::ScopedValueSetter<bool> openingNow (opening, true);
                setSize (getMinimumWidth(), getMinimumHeight());
            }

            juce::MessageManager::callAsync ([safeThis = juce::Component::SafePointer<ZellAudioProcessorEditor> (this), wanted, remembered]
            {
                // The size it opened at, whatever the host made of the smallest meanwhile:
                // nothing new to remember.
                if (safeThis != nullptr)
                {
                    {
                        const juce::ScopedValueSetter<bool> openingNow (safeThis->opening, true);
                        safeThis->setSize (wanted.getWidth(), wanted.getHeight());
                    }

                    safeThis->applyScale (safeThis->scaleToFit (wanted.getWidth(), wanted.getHeight()));
                    safeThis->processor->editorWidth = remembered.x;
                    safeThis->processor->editorHeight = remembered.y;

                    // Ardour passes its window's sizes on to the view as the window
                    // settles, this one last: none of them is a size anyone chose.
                    safeThis->awaitingOpeningSize = true;
                    safeThis->openingSizeAsked = { wanted.getWidth(), wanted.getHeight() };
                    safeThis->rememberedBeforeOpening = remembered;
                }
            });

            return;
        }
    }

    // Now on a screen: a size chosen on a larger one, or a window left at its edge, is
    // brought within this screen's work area.
    if (getPeer() != nullptr && scaleStored)
    {
        const auto fitted = fitWithinWorkArea (getBounds());

        if (fitted != getBounds())
            applyBoundsToComponent (*this, fitted);
        else
            keepWindowWithinWorkArea();
    }
}

void ZellAudioProcessorEditor::resizeEnd()
{
    processor->editorWidth = getWidth();
    processor->editorHeight = getHeight();

    juce::XmlElement guiSize ("GUISize");
    guiSize.setAttribute ("scale", scale);
    guiSize.writeTo (getGuiSizeFile (*processor));   // default header, wrapped at 60, "\r\n"
}

void ZellAudioProcessorEditor::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (resizer == nullptr || e.originalComponent != resizer.get())
        return;

    const auto bounds = halfSizeReset ? juce::Rectangle<int> (0, 0, baseWidth / 2, baseHeight / 2)
                                      : juce::Rectangle<int> (0, 0, baseWidth, baseHeight);
    applyBoundsToComponent (*this, bounds);
    resizeEnd();
}

double ZellAudioProcessorEditor::scaleToFit (int width, int height) const
{
    // A host that sizes its window without asking the view (Ardour) may give another
    // shape: the whole canvas stays in sight, at the scale the shorter side allows.
    auto fitting = (double) ((float) width / (float) baseWidth);

    if ((double) height < fitting * baseHeight - 1.0)
        fitting = (double) ((float) height / (float) baseHeight);

    // Nor does such a host keep its window within the limits: a window larger than the
    // canvas shows it whole at its own size, one below the smallest shows the smallest.
    return juce::jlimit (minimumScale, maximumScale, fitting);
}

void ZellAudioProcessorEditor::resized()
{
    // Resized from outside (the settings page's size menu, a host): the scale and the
    // remembered size follow, so that the next editor and the host's session keep the size,
    // its height too when only that changed.
    if (scaleStored && ! opening && baseWidth > 0 && baseHeight > 0 && getWidth() > 0 && getHeight() > 0)
    {
        const auto fitting = scaleToFit (getWidth(), getHeight());

        if (std::abs (fitting - scale) * baseWidth >= 1.0)
            applyScale (fitting);

        const juce::Point<int> size (getWidth(), getHeight());

        if (awaitingOpeningSize && size == openingSizeAsked)
        {
            // The host's window has the size the editor asked for as it opened: the
            // instance keeps the size it remembered before, so that opening the editor
            // changes nothing the host saves.
            awaitingOpeningSize = false;
            processor->editorWidth = rememberedBeforeOpening.x;
            processor->editorHeight = rememberedBeforeOpening.y;
        }
        else if (size.x >= getMinimumWidth() && size.y >= getMinimumHeight())
        {
            // A host's window passes through smaller sizes while it is mapped (Ardour's
            // is a pixel square for a moment): those are no size anyone chose.
            processor->editorWidth = size.x;
            processor->editorHeight = size.y;
        }
    }

    if (content != nullptr)
        content->setBounds (0, 0, baseWidth, baseHeight);

    if (resizer != nullptr)
        resizer->setBounds (getWidth() - 20, getHeight() - 20, 20, 20);
}
}
