#pragma once

#include "platform/WindowDefinition.h"

inline const platform::TWindowDefinition Form2Definition{
    .Name = "Form2",
    .Caption = "Form2",
    .ClientWidth = 361,
    .ClientHeight = 257,
    .Controls =
        {
            {
                .ClassName = "TSpeedButton",
                .Name = "SpeedButton1",
                .Left = 256,
                .Top = 224,
                .Caption = "SpeedButton1",
                .Events = {{"OnClick", "SpeedButton1Click"}},
            },
        },
};
