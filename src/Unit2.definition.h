/*
 * Describes one window as compile-time data, from event table to control table to window
 * definition. The strings must match members published for TForm2. The control names no TabOrder,
 * so that field keeps its default.
 */
#pragma once

#include "platform/WindowDefinition.h"

inline constexpr platform::TEventBinding Form2SpeedButton1Events[] = {
    {"OnClick", "SpeedButton1Click"}};

inline constexpr platform::TControlDefinition Form2Controls[] = {
    {
        .ClassName = "TSpeedButton",
        .Name = "SpeedButton1",
        .Left = 256,
        .Top = 224,
        .Caption = "SpeedButton1",
        .Events = Form2SpeedButton1Events,
    },
};

inline constexpr platform::TWindowDefinition Form2Definition{
    .Name = "Form2",
    .Caption = "Form2",
    .ClientWidth = 361,
    .ClientHeight = 257,
    .Controls = Form2Controls,
};
