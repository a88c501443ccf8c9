#pragma once
// Writes the bundled sample into a folder: the document, its two designs, the folders of
// both output modes, a "sim.ini" naming them and the request that renders the sample.
#include <QSize>
#include <QString>

struct SampleFiles {
    QString folder;     // absolute, ending in "/"
    QString settings;   // folder + "sim.ini"
    QString document;   // folder + "in/sample.qlw"
    QString request;    // the request text; also in folder + "request.txt"
    QString simOutput;  // where mode 0 writes the request's picture
    QString zoomOutput; // and mode 1
};

// The company name in the sample's "sim.ini".
inline const char* sampleCompany()
{
    return "Sample";
}

// Creates the folder when needed. False, with a reason, when anything cannot be written.
bool writeSample(const QString& folder, SampleFiles& files, QString* reason = nullptr,
                 QSize documentSize = QSize(1200, 900));
