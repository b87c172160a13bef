// Reading and writing report templates in the program's own XML format.
#include "report_template.h"

#include "file_read.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <charconv>
#include <cmath>
#include <optional>

namespace report {

namespace {

// Converts a Report to XML and back. Reading runs in a fixed order: the bytes are decoded to text,
// the text is scanned for overcrowded elements, and only then does Reader walk it, building pages,
// bands and objects from the outside in. Any problem on the way is thrown as a Failure, which
// parseTemplate turns into the result's error text. Writing goes through templateBytes into a file
// replaced as a whole. Attribute names, kind words and defaults are spelled out separately in the
// writer and in Reader, so a change on one side needs its match on the other.
const char* const kRoot = "vorlix-report";
// Reader accepts exactly this value, so changing it makes every template saved before unreadable
// unless run() is taught the old one too.
const char* const kFormat = "1";

// Gives the shortest text that reads back as the same double, with a point whatever the locale:
// 210 becomes "210" and 0.1 becomes "0.1". Such text is far shorter than the buffer, so the
// result's error code needs no check.
QString num(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return QString::fromLatin1(buf, int(r.ptr - buf));
}

// The whole text must be a number: spaces around it, a leading "+" or a unit such as "10mm" are
// refused. from_chars also accepts "inf" and "nan", hence the finite test, and the bound of 1e7
// keeps the later casts to int in range.
bool parseNum(QStringView s, double& out) {
    const QByteArray b = s.toLatin1();
    auto r = std::from_chars(b.data(), b.data() + b.size(), out);
    return r.ec == std::errc() && r.ptr == b.data() + b.size() && std::isfinite(out) && std::fabs(out) < 1e7;
}

// An invalid colour stands for "not set" and becomes empty text, which Reader::color turns back
// into an invalid one. Alpha is written only when needed: opaque red is "#ff0000",
// half-transparent red "#80ff0000".
QString colorText(const QColor& c) {
    if (!c.isValid()) return {};
    return c.alpha() == 255 ? c.name(QColor::HexRgb) : c.name(QColor::HexArgb);
}

// These words are the file format: Reader::object compares against the same spellings and refuses
// others, so a new kind needs an entry in both places.
const char* kindName(ObjectKind k) {
    switch (k) {
    case ObjectKind::Memo: return "memo";
    case ObjectKind::Picture: return "picture";
    case ObjectKind::Line: return "line";
    case ObjectKind::Rectangle: return "rectangle";
    case ObjectKind::CrossTab: return "crosstab";
    case ObjectKind::Barcode: return "barcode";
    }
    return "memo";
}

// Paired with the comparisons in Reader::band in the same way.
const char* bandName(BandKind k) {
    switch (k) {
    case BandKind::ReportTitle: return "ReportTitle";
    case BandKind::PageHeader: return "PageHeader";
    case BandKind::MasterData: return "MasterData";
    case BandKind::PageFooter: return "PageFooter";
    case BandKind::Overlay: return "Overlay";
    }
    return "MasterData";
}

const char* hName(HAlign a) { return a == HAlign::Left ? "left" : a == HAlign::Right ? "right" : "center"; }
const char* vName(VAlign a) { return a == VAlign::Top ? "top" : a == VAlign::Bottom ? "bottom" : "center"; }

// Stored as ARGB32, the format Reader also converts to, so a picture keeps its pixel format over a
// save and a load.
QByteArray pngBytes(const QImage& img) {
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.convertToFormat(QImage::Format_ARGB32).save(&buf, "PNG");
    return bytes;
}

// Carries the reason as a phrase without a final full stop, because loadTemplate sets it into a
// longer sentence.
struct Failure {
    QString why;
};

// The template's text, decoded as the XML reader would decode its bytes: a byte-order mark or the zero bytes
// of UTF-16 or UTF-32 around the first "<", otherwise UTF-8 or the encoding the XML declaration names.
QString templateText(const QByteArray& bytes) {
    // Without a byte-order mark or a zero-byte pattern nothing is detected, and UTF-8 is tried
    // first; that is enough to read an XML declaration, which is plain ASCII in the encodings that
    // get this far.
    const auto detected = QStringConverter::encodingForData(bytes, u'<');
    QStringDecoder first(detected.value_or(QStringConverter::Utf8));
    QString text = first(bytes);
    // When the bytes themselves show UTF-16 or UTF-32, they decide and the declaration's encoding
    // is not looked at.
    const bool asciiBased =
        !detected || *detected == QStringConverter::Utf8 || *detected == QStringConverter::Latin1;
    if (asciiBased && text.startsWith(QLatin1String("<?xml"))) {
        const qsizetype end = text.indexOf(QLatin1String("?>"));
        static const QRegularExpression declared(
            QStringLiteral("\\sencoding\\s*=\\s*([\"'])([A-Za-z][A-Za-z0-9._-]*)\\1"));
        // Only the declaration is searched, so an "encoding=" further down cannot match; an
        // unclosed declaration leaves an empty view and no match.
        const QRegularExpressionMatch m = declared.match(QStringView(text).left(end < 0 ? 0 : end));
        if (m.hasMatch() && m.captured(2).compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) != 0) {
            QStringDecoder named(m.captured(2).toLatin1().constData());
            if (!named.isValid()) throw Failure{QStringLiteral("範本的編碼 %1 不支援").arg(m.captured(2))};
            // Decoded again from the original bytes, since the first pass may have replaced
            // characters it could not read. For the same reason errors of the first decoder are
            // ignored on this path and tested only below, once no other encoding applies.
            text = named(bytes);
            if (named.hasError()) throw Failure{QStringLiteral("範本含有不正確編碼的內容")};
            return text;
        }
    }
    if (first.hasError()) throw Failure{QStringLiteral("範本含有不正確編碼的內容")};
    return text;
}

// The first element of `text` with more than kMaxTemplateAttributes attributes, found without parsing: the
// XML reader compares each attribute of an element with every one before it, which takes hours for one
// element of a few hundred thousand. Each attribute of a start tag has one "=" outside quotes; comments,
// CDATA sections and processing instructions are passed over, end tags and declarations counted for nothing.
// A document that is not well-formed may be counted high here, but the reader refuses it anyway.
std::optional<QString> crowdedElement(QStringView text) {
    const qsizetype n = text.size();
    // Gives the position just after the end mark, or the text's length when the mark never comes,
    // which ends the scan.
    const auto past = [&](QStringView end, qsizetype from) {
        const qsizetype at = text.indexOf(end, from);
        return at < 0 ? n : at + end.size();
    };
    qsizetype i = text.indexOf(u'<');
    while (i >= 0 && i < n) {
        const QStringView rest = text.sliced(i);
        // These three are tested before tags because their content may hold quotes, "=" or ">"
        // that would upset the counting below. The search starts after the opening mark, so
        // "<!-->" does not count as already closed.
        if (rest.startsWith(u"<!--")) {
            i = past(u"-->", i + 4);
        } else if (rest.startsWith(u"<![CDATA[")) {
            i = past(u"]]>", i + 9);
        } else if (rest.startsWith(u"<?")) {
            i = past(u"?>", i + 2);
        } else {
            const bool startTag = rest.size() > 1 && rest[1] != u'/' && rest[1] != u'!';
            int count = 0;
            // Null while outside a quoted value. Inside one, "=" and ">" are plain text: <a
            // b="x=1>2"> counts one attribute and ends at the last ">".
            QChar quote;
            qsizetype j = i + 1;
            for (; j < n; ++j) {
                const QChar c = text[j];
                if (!quote.isNull()) {
                    if (c == quote) quote = QChar();
                } else if (c == u'"' || c == u'\'') {
                    quote = c;
                } else if (c == u'>') {
                    break;
                } else if (c == u'=' && startTag && ++count > kMaxTemplateAttributes) {
                    // The name is only for the message, so it is cut at 64 characters; it ends at
                    // white space or a slash, giving "object" for <object kind=...>.
                    qsizetype nameEnd = i + 1;
                    while (nameEnd < j && nameEnd - i <= 64 && !text[nameEnd].isSpace() &&
                           text[nameEnd] != u'/')
                        ++nameEnd;
                    return text.sliced(i + 1, nameEnd - i - 1).toString();
                }
            }
            // An unclosed tag leaves j at the text's length, so i lands beyond it and both tests
            // on i stop the scan. Otherwise i moves forward on each round, which keeps the cost
            // proportional to the text's length.
            i = j + 1;
        }
        if (i < n) i = text.indexOf(u'<', i);
    }
    return std::nullopt;
}

// Walks the XML once, forwards. page(), band() and object() are each entered with the stream on
// their own start element and return after consuming its end element, which is what lets their
// nextChild() loops nest. Attributes must be read before the first nextChild() call, since they
// belong to the element the stream stands on.
class Reader {
public:
    // The reader gets the decoded text, so that it reads exactly the text counted by crowdedElement (it then
    // ignores the declaration's encoding, which templateText has already applied).
    explicit Reader(const QString& text) : xml_(text) {}

    Report run() {
        Report r;
        // Without any element the stream either has a syntax error, which nextElement reports
        // itself, or simply holds nothing.
        if (!nextElement()) fail(QStringLiteral("檔案是空的"));
        if (xml_.name() != QLatin1String(kRoot)) fail(QStringLiteral("不是本程式的報表範本"));
        if (xml_.attributes().value("format") != QLatin1String(kFormat)) fail(QStringLiteral("範本格式版本不支援"));
        while (nextChild()) {
            if (xml_.name() == QLatin1String("field")) {
                r.fields << attr("name");
                skipRest();
            } else if (xml_.name() == QLatin1String("page")) {
                r.pages.push_back(page());
            } else {
                unexpected();
            }
        }
        // Anything after the root element but comments and white space is an error.
        while (!xml_.atEnd()) {
            auto t = xml_.readNext();
            if (t == QXmlStreamReader::DTD) fail(QStringLiteral("範本含有文件類型宣告"));
            if (t == QXmlStreamReader::StartElement) unexpected();
        }
        if (xml_.hasError()) fail(xml_.errorString());
        // Fields may be missing and a page may have no bands, but one page is required.
        if (r.pages.empty()) fail(QStringLiteral("範本沒有頁面"));
        return r;
    }

    // Marked as not returning, so that functions such as nextChild can end in it without a return
    // value.
    [[noreturn]] void fail(const QString& why) { throw Failure{why}; }

private:
    [[noreturn]] void unexpected() { fail(QStringLiteral("未預期的元素 <%1>").arg(xml_.name())); }

    // Advances to the next start element anywhere; false at the end.
    bool nextElement() {
        while (!xml_.atEnd()) {
            auto t = xml_.readNext();
            if (t == QXmlStreamReader::DTD) fail(QStringLiteral("範本含有文件類型宣告"));
            if (t == QXmlStreamReader::EntityReference) fail(QStringLiteral("範本含有實體參照"));
            if (t == QXmlStreamReader::StartElement) return true;
        }
        // atEnd() is true after an error as well as at a proper end, so the two are told apart
        // here.
        if (xml_.hasError()) fail(xml_.errorString());
        return false;
    }

    // Advances to the next child element of the current element; false at its end.
    bool nextChild() {
        while (!xml_.atEnd()) {
            auto t = xml_.readNext();
            if (t == QXmlStreamReader::StartElement) return true;
            if (t == QXmlStreamReader::EndElement) return false;
            if (t == QXmlStreamReader::EntityReference) fail(QStringLiteral("範本含有實體參照"));
            if (t == QXmlStreamReader::Characters && !xml_.isWhitespace()) fail(QStringLiteral("範本含有多餘的文字"));
        }
        if (xml_.hasError()) fail(xml_.errorString());
        fail(QStringLiteral("檔案不完整"));
    }

    // For elements that may have no children. It must be called even when nothing is expected,
    // because it consumes the end tag; otherwise the caller's nextChild() would take that tag for
    // the end of its own element.
    void skipRest() {
        if (nextChild()) unexpected();
    }

    // A missing attribute reads the same as an empty one.
    QString attr(const char* name) { return xml_.attributes().value(QLatin1String(name)).toString(); }

    // The fallback is for a missing attribute only; one that is present but malformed fails the
    // whole template instead of quietly taking the default.
    double number(const char* name, double fallback = 0) {
        const auto v = xml_.attributes().value(QLatin1String(name));
        if (v.isNull()) return fallback;
        double d;
        if (!parseNum(v, d)) fail(QStringLiteral("%1 的值不是數字").arg(QLatin1String(name)));
        return d;
    }

    // Only "1" is true; "true", "yes" or a missing attribute count as false.
    bool flag(const char* name) { return attr(name) == QLatin1String("1"); }

    // Besides the "#" forms the writer produces, colour names known to QColor, such as "red", are
    // accepted.
    QColor color(const char* name) {
        const QString s = attr(name);
        if (s.isEmpty()) return {};
        QColor c(s);
        if (!c.isValid()) fail(QStringLiteral("顏色 %1 不正確").arg(s));
        return c;
    }

    Page page() {
        Page p;
        p.name = attr("name");
        p.paperWidthMm = number("paper-width", 210);
        p.paperHeightMm = number("paper-height", 297);
        // The fallbacks are A4 in millimetres, so this can only refuse a size the template gives
        // itself, negative ones included.
        if (p.paperWidthMm < 10 || p.paperHeightMm < 10) fail(QStringLiteral("紙張太小"));
        p.landscape = attr("orientation") == QLatin1String("landscape");
        p.marginLeftMm = number("margin-left", 10);
        p.marginTopMm = number("margin-top", 10);
        p.marginRightMm = number("margin-right", 10);
        p.marginBottomMm = number("margin-bottom", 10);
        while (nextChild()) {
            if (xml_.name() != QLatin1String("band")) unexpected();
            p.bands.push_back(band());
        }
        return p;
    }

    Band band() {
        Band b;
        // The kind has no default: without the attribute the text is empty, matches none of the
        // names and is refused.
        const QString kind = attr("kind");
        if (kind == "ReportTitle") b.kind = BandKind::ReportTitle;
        else if (kind == "PageHeader") b.kind = BandKind::PageHeader;
        else if (kind == "MasterData") b.kind = BandKind::MasterData;
        else if (kind == "PageFooter") b.kind = BandKind::PageFooter;
        else if (kind == "Overlay") b.kind = BandKind::Overlay;
        else fail(QStringLiteral("未知的區段種類 \"%1\"").arg(kind));
        b.name = attr("name");
        b.top = number("top");
        b.height = number("height");
        if (b.height < 0) fail(QStringLiteral("區段高度是負數"));
        b.stretch = flag("stretch");
        b.dataSet = attr("dataset");
        while (nextChild()) {
            if (xml_.name() != QLatin1String("object")) unexpected();
            // Counted over all pages and bands together, and before the object is read, so an
            // excess one is never built.
            if (++objects_ > kMaxTemplateObjects) fail(QStringLiteral("物件太多"));
            b.objects.push_back(object());
        }
        return b;
    }

    ReportObject object() {
        ReportObject o;
        const QString kind = attr("kind");
        if (kind == "memo") o.kind = ObjectKind::Memo;
        else if (kind == "picture") o.kind = ObjectKind::Picture;
        else if (kind == "line") o.kind = ObjectKind::Line;
        else if (kind == "rectangle") o.kind = ObjectKind::Rectangle;
        else if (kind == "crosstab") o.kind = ObjectKind::CrossTab;
        else if (kind == "barcode") o.kind = ObjectKind::Barcode;
        else fail(QStringLiteral("未知的物件種類 \"%1\"").arg(kind));
        o.name = attr("name");
        o.left = number("left");
        o.top = number("top");
        o.width = number("width");
        o.height = number("height");
        o.font.family = attr("font-family");
        // Fractions are cut before the range test: 12.7 becomes 12, while 0.5 becomes 0 and is
        // refused.
        o.font.pixelSize = int(number("font-size", 13));
        if (o.font.pixelSize < 1 || o.font.pixelSize > 1000) fail(QStringLiteral("字型大小超出範圍"));
        o.font.bold = flag("bold");
        o.font.italic = flag("italic");
        o.font.color = color("color");
        const QString h = attr("halign"), v = attr("valign");
        // Unlike the kind, an unknown or missing alignment is no error and falls back to left and
        // top.
        o.hAlign = h == "right" ? HAlign::Right : h == "center" ? HAlign::Center : HAlign::Left;
        o.vAlign = v == "bottom" ? VAlign::Bottom : v == "center" ? VAlign::Center : VAlign::Top;
        o.wordWrap = flag("wordwrap");
        o.autoWidth = flag("autowidth");
        // Bits outside FrameAll are dropped, so the field holds no unknown frame sides.
        o.frame = int(number("frame")) & FrameAll;
        o.gapX = number("gap-x", 2);
        o.gapY = number("gap-y", 1);
        o.lineWidth = number("line-width", 1);
        o.lineColor = color("line-color");
        o.fill = color("fill");
        o.stretch = flag("stretch");
        o.rowHeight = number("row-height", 22);
        // Tested for every kind of object, not only cross tabs; a missing attribute passes with
        // 22.
        if (o.rowHeight <= 0) fail(QStringLiteral("交叉表列高必須大於 0"));
        // Either child may be missing, and if one is repeated the last one wins. readElementText
        // stops at the child's end tag, so the loop can go straight on to the next child; an
        // element nested in the child is an error.
        while (nextChild()) {
            if (xml_.name() == QLatin1String("text")) {
                o.text = xml_.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
                if (xml_.hasError()) fail(xml_.errorString());
            } else if (xml_.name() == QLatin1String("picture")) {
                const QString b64 = xml_.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
                if (xml_.hasError()) fail(xml_.errorString());
                // Strict decoding: any character outside the Base64 alphabet, line breaks
                // included, is refused, so the data must be one unbroken run.
                auto decoded = QByteArray::fromBase64Encoding(b64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
                if (!decoded) fail(QStringLiteral("圖片編碼錯誤"));
                // The buffer reads from the decoded bytes without owning them, so they must
                // outlive the buffer and the image reader.
                QBuffer buf(&*decoded);
                buf.open(QIODevice::ReadOnly);
                QImageReader reader(&buf, "PNG");
                // The size comes from the header, before pixels are decoded: a few compressed
                // bytes can announce a huge picture, and it is refused before memory is taken for
                // it. The product is computed in 64 bits because two large sides can overflow an
                // int.
                const QSize size = reader.size();
                if (!size.isValid() || size.width() > kMaxPictureSide || size.height() > kMaxPictureSide ||
                    qint64(size.width()) * size.height() > kMaxPicturePixels)
                    fail(QStringLiteral("圖片過大或不是 PNG"));
                QImage img = reader.read();
                if (img.isNull()) fail(QStringLiteral("圖片無法讀取"));
                o.picture = img.convertToFormat(QImage::Format_ARGB32);
            } else {
                unexpected();
            }
        }
        return o;
    }

    QXmlStreamReader xml_;
    int objects_ = 0;
};

}  // namespace

// Writes fields first, then pages with their bands and objects nested as Reader expects them.
// Attributes must follow their start element directly, before any child or text is written. Values
// equal to the reader's defaults are written too, so a saved template does not depend on those
// defaults.
QByteArray templateBytes(const Report& report) {
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(1);
    w.writeStartDocument();
    w.writeStartElement(kRoot);
    w.writeAttribute("format", kFormat);
    for (const QString& f : report.fields) {
        // Closes itself, so it has no writeEndElement() of its own, unlike the nested elements
        // below.
        w.writeEmptyElement("field");
        w.writeAttribute("name", f);
    }
    for (const auto& p : report.pages) {
        w.writeStartElement("page");
        w.writeAttribute("name", p.name);
        w.writeAttribute("paper-width", num(p.paperWidthMm));
        w.writeAttribute("paper-height", num(p.paperHeightMm));
        w.writeAttribute("orientation", p.landscape ? "landscape" : "portrait");
        w.writeAttribute("margin-left", num(p.marginLeftMm));
        w.writeAttribute("margin-top", num(p.marginTopMm));
        w.writeAttribute("margin-right", num(p.marginRightMm));
        w.writeAttribute("margin-bottom", num(p.marginBottomMm));
        for (const auto& b : p.bands) {
            w.writeStartElement("band");
            w.writeAttribute("kind", bandName(b.kind));
            w.writeAttribute("name", b.name);
            w.writeAttribute("top", num(b.top));
            w.writeAttribute("height", num(b.height));
            w.writeAttribute("stretch", b.stretch ? "1" : "0");
            w.writeAttribute("dataset", b.dataSet);
            for (const auto& o : b.objects) {
                w.writeStartElement("object");
                w.writeAttribute("kind", kindName(o.kind));
                w.writeAttribute("name", o.name);
                w.writeAttribute("left", num(o.left));
                w.writeAttribute("top", num(o.top));
                w.writeAttribute("width", num(o.width));
                w.writeAttribute("height", num(o.height));
                w.writeAttribute("font-family", o.font.family);
                w.writeAttribute("font-size", num(o.font.pixelSize));
                w.writeAttribute("bold", o.font.bold ? "1" : "0");
                w.writeAttribute("italic", o.font.italic ? "1" : "0");
                w.writeAttribute("color", colorText(o.font.color));
                w.writeAttribute("halign", hName(o.hAlign));
                w.writeAttribute("valign", vName(o.vAlign));
                w.writeAttribute("wordwrap", o.wordWrap ? "1" : "0");
                w.writeAttribute("autowidth", o.autoWidth ? "1" : "0");
                w.writeAttribute("frame", num(o.frame));
                w.writeAttribute("gap-x", num(o.gapX));
                w.writeAttribute("gap-y", num(o.gapY));
                w.writeAttribute("line-width", num(o.lineWidth));
                w.writeAttribute("line-color", colorText(o.lineColor));
                w.writeAttribute("fill", colorText(o.fill));
                w.writeAttribute("stretch", o.stretch ? "1" : "0");
                w.writeAttribute("row-height", num(o.rowHeight));
                // Empty text and null pictures are left out, and Reader then leaves those members
                // as a new ReportObject has them.
                if (!o.text.isEmpty()) w.writeTextElement("text", o.text);
                if (!o.picture.isNull()) w.writeTextElement("picture", QString::fromLatin1(pngBytes(o.picture).toBase64()));
                w.writeEndElement();
            }
            w.writeEndElement();
        }
        w.writeEndElement();
    }
    w.writeEndElement();
    w.writeEndDocument();
    return out;
}

TemplateResult parseTemplate(const QByteArray& bytes) {
    TemplateResult result;
    // Checked here as well as in loadTemplate's read, since callers may pass bytes that did not
    // come from a file.
    if (bytes.size() > kMaxTemplateBytes) {
        result.error = QStringLiteral("檔案過大");
        return result;
    }
    try {
        const QString text = templateText(bytes);
        // Must come before run(), because the slow attribute comparison happens while the element
        // is being parsed.
        if (const auto crowded = crowdedElement(text))
            throw Failure{QStringLiteral("元素 <%1> 的屬性超過 %2 個").arg(*crowded).arg(kMaxTemplateAttributes)};
        Reader reader(text);
        result.report = reader.run();
    } catch (const Failure& f) {
        // A template is taken whole or not at all: pages read before the failure are not handed
        // out.
        result.report = {};
        result.error = f.why;
    }
    return result;
}

TemplateResult loadTemplate(const QString& path) {
    TemplateResult result;
    QByteArray bytes;
    QString reason;
    if (fileread::readWholeFile(path, kMaxTemplateBytes, bytes, &reason) != fileread::Status::Ok) {
        // Both values go into one arg() call, so a "%2" that happens to be in the path is not
        // taken for a placeholder.
        result.error = QStringLiteral("報表範本 %1 無法讀取: %2.").arg(path, reason);
        return result;
    }
    result = parseTemplate(bytes);
    if (!result.ok())
        result.error = QStringLiteral("報表範本 %1 無法使用: %2.").arg(path, result.error);
    return result;
}

QString saveTemplate(const QString& path, const Report& report) {
    // QSaveFile writes to a temporary file and puts it in place only on commit(). A short write
    // skips the commit, so an existing template stays as it was on every failure path.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QStringLiteral("報表範本 %1 無法寫入: %2.").arg(path, f.errorString());
    const QByteArray bytes = templateBytes(report);
    if (f.write(bytes) != bytes.size() || !f.commit())
        return QStringLiteral("報表範本 %1 無法寫入: %2.").arg(path, f.errorString());
    return {};
}

}  // namespace report
