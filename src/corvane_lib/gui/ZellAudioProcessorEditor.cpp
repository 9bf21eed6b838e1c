#include "corvane_lib/gui/ZellAudioProcessorEditor.h"
#include "corvane_lib/Identifiers.h"
#include "corvane_lib/UntrustedXml.h"
#include <cmath>

namespace corvane
{
ZellAudioProcessorEditor::ZellAudioProcessorEditor (ZellAudioProcessor& p)
    : juce::AudioProcessorEditor (p), processor (&p)
{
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

    std::unique_ptr<juce::XmlElement> guiSize;

    if (processor->editorWidth < 1)
    {
        const auto file = getGuiSizeFile (*processor);

        if (file.existsAsFile())
            guiSize = UntrustedXml::parseFile (file, limits::maximumSettingsFileBytes).element;
    }

    const double startScale = startingScale (processor->editorWidth, guiSize.get(), baseWidth);
    int width = (int) (startScale * baseWidth);
    int height = (int) (startScale * baseHeight);

    if (processor->editorWidth >= 1)
    {
        // The host's remembered size as it was, unless it was out of range or out of shape.
        if (processor->editorWidth == juce::jlimit (getMinimumWidth(), baseWidth, processor->editorWidth))
            width = processor->editorWidth;

        if (std::abs (processor->editorHeight - startScale * baseHeight) <= 1.0)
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
    setBounds (bounds);
    applyScale ((double) ((float) bounds.getWidth() / (float) baseWidth));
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

void ZellAudioProcessorEditor::resized()
{
    // Resized from outside (the settings page's size menu, a host): the scale and the
    // remembered size follow, so that the next editor and the host's session keep the size.
    if (scaleStored && baseWidth > 0 && getWidth() > 0
        && std::abs ((double) getWidth() - scale * baseWidth) >= 1.0)
    {
        applyScale ((double) ((float) getWidth() / (float) baseWidth));
        processor->editorWidth = getWidth();
        processor->editorHeight = getHeight();
    }

    if (content != nullptr)
        content->setBounds (0, 0, baseWidth, baseHeight);

    if (resizer != nullptr)
        resizer->setBounds (getWidth() - 20, getHeight() - 20, 20, 20);
}
}
