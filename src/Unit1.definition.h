#pragma once

#include "platform/WindowDefinition.h"

inline const platform::TWindowDefinition Form1Definition{
    .Name = "Form1",
    .Caption = "Form1",
    .ClientWidth = 494,
    .ClientHeight = 377,
    .Controls =
        {
            {
                .ClassName = "TButton",
                .Name = "Button1",
                .Left = 384,
                .Top = 328,
                .Caption = "Button1",
                .TabOrder = 0,
                .Events = {{"OnClick", "Button1Click"}},
            },
        },
};
