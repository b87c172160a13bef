// Report templates: the ".fr3" files beside the data, in this program's own XML format.
//
// A template is data only: pages, bands, objects and the designer's field list. Nothing in it runs. The root
// element is <vorlix-report format="1">; pictures are base64 PNG; numbers are written in their shortest exact
// form and attributes in a fixed order, so saving a loaded template gives the same bytes again.
//
// Loading refuses anything else with a message (a template made by another program, a cut or damaged file,
// a document type declaration, sizes beyond the caps below); a refused file is never changed by this code.
// Saving writes a temporary file beside the target and renames it into place.
//
// Plain functions; pictures need a QGuiApplication-free QImage only. Any thread.
#pragma once

#include "report_model.h"

#include <QByteArray>
#include <QString>

namespace report {

// Caps on what a template may hold.
constexpr qint64 kMaxTemplateBytes = 32 * 1024 * 1024;
constexpr int kMaxTemplateObjects = 100000;
// Attributes of one element: an object has 24; more is refused before the XML reader sees the element, which
// compares each attribute with every one before it.
constexpr int kMaxTemplateAttributes = 64;
constexpr int kMaxPictureSide = 8192;
constexpr qint64 kMaxPicturePixels = 16 * 1024 * 1024;

struct TemplateResult {
    Report report;
    QString error;  // empty when loaded
    bool ok() const { return error.isEmpty(); }
};

QByteArray templateBytes(const Report& report);
TemplateResult parseTemplate(const QByteArray& bytes);

// Reads a template file; the error names the file.
TemplateResult loadTemplate(const QString& path);
// Writes a template file; empty or the reason it failed (the old file then stays as it was).
QString saveTemplate(const QString& path, const Report& report);

}  // namespace report
