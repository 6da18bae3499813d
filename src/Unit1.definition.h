/*
 * Describes one window as compile-time data: the event table feeds the control table, which feeds
 * the window definition. Controls and handlers are named by strings, which must match members
 * published for TForm1.
 */
#pragma once

#include "platform/WindowDefinition.h"

inline constexpr platform::TEventBinding Form1Button1Events[] = {{"OnClick", "Button1Click"}};

inline constexpr platform::TControlDefinition Form1Controls[] = {
    {
        .ClassName = "TButton",
        .Name = "Button1",
        .Left = 384,
        .Top = 328,
        .Caption = "Button1",
        .TabOrder = 0,
        .Events = Form1Button1Events,
    },
};

inline constexpr platform::TWindowDefinition Form1Definition{
    .Name = "Form1",
    .Caption = "Form1",
    .ClientWidth = 494,
    .ClientHeight = 377,
    .Controls = Form1Controls,
};
