#pragma once

// Helpers of the start-up sequence shared by the main window: the presence test of a file beside
// the program, the skin, the chance visit of the web site and the application title.

#include "platform/Random.h"
#include "platform/Shell.h"

#include <QString>

namespace app {

inline constexpr const char* ProductName = "Quillon Software";
inline constexpr const char* WebSiteAddress = "https://www.quillon-software.example/";

// True when the modification date and time of `path` can be read; every failure means absent.
bool FileHasDate(const QString& path);

// No skin component exists on this platform, so the window keeps its design colours: the same
// outcome as a missing skin file.
void ApplySkin(const QString& programFolder);

// One start in a hundred opens the web site. Seeds `random` from the seconds since midnight,
// draws n = int(r * 100) + 1 and opens the site only when n is 7. Failures of the shell go to the
// caller.
void VisitSiteByChance(platform::RandomSource& random, platform::Shell& shell);

// The application title made from a product name: the text is cut before its last blank once,
// then again while it is longer than 40 characters. A text without a blank cannot be cut and is
// kept as it stands.
QString AppTitleFrom(const QString& productName);

// Sets the application title made from the product name: the name under which the program runs
// and the title of every message box that gives none of its own.
void SetAppTitle();

} // namespace app
