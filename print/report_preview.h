// The preview of a report's pages: the pages one below the other on a grey ground, scrolled and zoomed, like
// a print preview; only the pages in view are laid out and painted, so a document of tens of thousands of
// pages (read from a lazily laid-out report) opens at once and holds only a few pages in memory.
//
// The page shown most is the current page; previewChanged() is emitted when it, the zoom or the document
// changes. Owned by its parent widget; GUI thread only.
#pragma once

#include "report_model.h"

#include <QAbstractScrollArea>

#include <vector>

namespace report {

class PagePreview : public QAbstractScrollArea {
    Q_OBJECT
public:
    enum ZoomMode { CustomZoom, FitToWidth, FitInView };

    explicit PagePreview(QWidget* parent = nullptr);

    // Shows these pages from the first one on, keeping the zoom mode.
    void setDocument(Document pages);
    const Document& document() const { return pages_; }
    int pageCount() const { return pages_.count(); }
    // 1-based; 0 without pages.
    int currentPage() const { return current_; }
    // Scrolls the page's top into view and makes it current (clamped to the pages there are).
    void setCurrentPage(int page);

    ZoomMode zoomMode() const { return mode_; }
    void setZoomMode(ZoomMode mode);
    // Screen pixels per page unit (1/96 inch) as shown now.
    double zoomFactor() const { return scale_; }
    void zoomIn(double factor = 1.25);
    void zoomOut(double factor = 1.25);
    void fitToWidth() { setZoomMode(FitToWidth); }
    void fitInView() { setZoomMode(FitInView); }

    // The pages laid out for the paints so far and kept (for checks).
    int keptPages() const { return int(kept_.size()); }

    // Room around and between the pages, in screen pixels.
    static constexpr int kGap = 10;
    static constexpr double kMinZoom = 0.05, kMaxZoom = 8;

signals:
    void previewChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // The scale the zoom mode gives for the viewport's size now.
    double fittedScale() const;
    // Sets the scale (`zoom` when above 0, else the fitted one) and the scroll bars' ranges, keeping the
    // point of the page at the viewport's top there.
    void relayout(double zoom = 0);
    double contentHeight() const;
    // The pixel top of page `index` in the content, and the page at a pixel height (the last one above it).
    double pixelTop(int index) const;
    int pageAt(double y) const;
    double scrollY() const;
    void setScrollY(double y);
    int mostShownPage() const;
    void updateCurrent();
    const PreparedPage& laidOut(int index);

    Document pages_;
    std::vector<double> tops_;  // each page's top in page units with no gaps, and the total height after them
    double widest_ = 0;
    ZoomMode mode_ = FitToWidth;
    double scale_ = 1;
    double scrollUnit_ = 1;     // content pixels per step of the vertical scroll bar
    int current_ = 0;
    bool moving_ = false;       // setCurrentPage is scrolling: the current page is the one asked for
    std::vector<std::pair<int, PreparedPage>> kept_;  // the pages painted last, the most recent at the end
};

}  // namespace report
