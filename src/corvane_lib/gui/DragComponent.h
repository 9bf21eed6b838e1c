#pragma once

namespace corvane
{
/** Marks the library's controls (knobs, image toggle buttons) as one family. */
class DragComponent
{
public:
    virtual ~DragComponent() = default;
};
}
