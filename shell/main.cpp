/*
 * Program entry. It reads the command line before any toolkit object exists and answers help,
 * version or a bad option on the console with exit codes 0, 0 and 2. Otherwise it creates the
 * QApplication and either renders screenshots or runs the application with the remaining arguments
 * as raw bytes.
 */
#include <cstdio>
#include <string>
#include <vector>

#include <QApplication>

#include "files/write_file.h"
#include "shell/app.h"
#include "shell/command_line.h"
#include "shell/screenshots.h"
#include "shell/ui_probe.h"

int main(int argc, char** argv)
{
    tolvan::files::ignoreFileSizeSignal();
    // Before QApplication, so that it works without a display.
    const tolvan::StartRequest request = tolvan::startRequest(argc, argv);
    switch (request.kind) {
    case tolvan::StartRequest::Kind::Help:
        std::fputs(tolvan::command_line_texts::kUsage, stdout);
        return 0;
    case tolvan::StartRequest::Kind::Version:
        std::fputs(tolvan::versionText().c_str(), stdout);
        return 0;
    case tolvan::StartRequest::Kind::BadOption:
        std::fprintf(stderr, tolvan::command_line_texts::kBadOption, request.option.c_str());
        return 2;
    case tolvan::StartRequest::Kind::Run: break;
    }
    QApplication application(argc, argv);
    // mid(1) drops the program name.
    QStringList arguments = QApplication::arguments().mid(1);
    const qsizetype shot = arguments.indexOf(QStringLiteral("--screenshot"));
    // The argument after --screenshot is passed on; value() yields an empty string when
    // --screenshot comes last.
    if (shot >= 0)
        return tolvan::renderScreenshots(arguments.value(shot + 1));

    // What QApplication left of argv, as bytes: a file name need not be UTF-8.
    std::vector<std::string> tokens;
    for (int i = 1; i < argc; ++i)
        tokens.emplace_back(argv[i]);
    tolvan::TTolvan_ideApp app;
    tolvan::UiProbe::startIfAsked(&app);
    return app.Run(tokens);
}
