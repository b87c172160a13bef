// The page preview: geometry of the page column, scrolling, zoom, and painting the pages in view.
#include "report_preview.h"

#include "report_paint.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace report {

namespace {

// The most pixels the vertical scroll bar counts in steps of one; a longer column scrolls in coarser steps.
constexpr double kScrollRange = 1e9;

}  // namespace

// Shows a document as one centred column of pages, scaled and scrolled by the scroll bars. Page
// tops are kept unscaled in tops_, and pixelTop turns them into pixels with the current scale and
// gaps, so zooming needs no new sums. Changes of document, zoom or size go through relayout, which
// sets the scale first and then the scroll bars. Scrolling leads back through scrollContentsBy,
// which repaints and updates the current page. Painting lays out just the pages in view and keeps
// a few in kept_.
PagePreview::PagePreview(QWidget* parent) : QAbstractScrollArea(parent) {
    // Always there, so that fitting the width never makes it come and go.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setAutoFillBackground(false);
    relayout();
}

void PagePreview::setDocument(Document pages) {
    pages_ = std::move(pages);
    // Kept pages are found by index alone, so those of the old document would be shown for the new
    // one.
    kept_.clear();
    const int n = pages_.count();
    // One entry more than pages: tops_[i] is the height of all pages before i, and the last entry
    // the height of all. Heights 100 and 200 give 0, 100, 300.
    tops_.assign(size_t(n) + 1, 0.0);
    widest_ = 0;
    for (int i = 0; i < n; ++i) {
        const QSizeF size = pages_.pageSize(i);
        tops_[size_t(i) + 1] = tops_[size_t(i)] + size.height();
        widest_ = std::max(widest_, size.width());
    }
    // Set before relayout, because fitting a page in view reads its size through current_.
    current_ = n > 0 ? 1 : 0;
    setScrollY(0);
    relayout();
    // relayout holds on to a point of the page while the scale changes, which can move the
    // position off 0 again.
    setScrollY(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
    emit previewChanged();
}

void PagePreview::setCurrentPage(int page) {
    if (pageCount() == 0) return;
    page = std::clamp(page, 1, pageCount());
    // Scrolling calls updateCurrent, which could pick another page, for instance when the last
    // pages are too short to reach the top. The flag keeps the requested page and leaves one
    // signal to be sent below.
    moving_ = true;
    setScrollY(pixelTop(page - 1) - kGap);
    moving_ = false;
    viewport()->update();
    if (page != current_) {
        current_ = page;
        emit previewChanged();
    }
}

void PagePreview::setZoomMode(ZoomMode mode) {
    mode_ = mode;
    // Taken before relayout, whose scrolling may change current_.
    const int page = current_;
    relayout();
    if (mode_ == FitInView && page > 0) setCurrentPage(page);
    viewport()->update();
    emit previewChanged();
}

void PagePreview::zoomIn(double factor) {
    // With a custom zoom fittedScale returns the scale as it is, so a later resize does not undo
    // it.
    mode_ = CustomZoom;
    relayout(scale_ * factor);
    viewport()->update();
    emit previewChanged();
}

// Undoes a zoomIn of the same factor, 1.25 against 0.8, unless a zoom limit cut one of them short.
void PagePreview::zoomOut(double factor) { zoomIn(1 / factor); }

double PagePreview::fittedScale() const {
    const QSize view = viewport()->size();
    double s = scale_;
    if (mode_ == FitToWidth && widest_ > 0) {
        s = (view.width() - 2.0 * kGap) / widest_;
    } else if (mode_ == FitInView && pageCount() > 0) {
        const QSizeF page = pages_.pageSize(std::max(0, current_ - 1));
        if (page.width() > 0 && page.height() > 0)
            s = std::min((view.width() - 2.0 * kGap) / page.width(), (view.height() - 2.0 * kGap) / page.height());
    }
    // A view smaller than its gaps gives a negative scale, which the clamp raises to the smallest
    // zoom.
    return std::clamp(s, kMinZoom, kMaxZoom);
}

double PagePreview::contentHeight() const {
    // tops_ has one entry more than there are pages, which makes a gap above each page and one
    // below the last.
    return tops_.empty() ? 0 : tops_.back() * scale_ + kGap * double(tops_.size());
}

double PagePreview::pixelTop(int index) const { return tops_[size_t(index)] * scale_ + kGap * double(index + 1); }

// Binary search: page lo starts at or above y (or is 0), page hi starts below y (or is the count).
// With tops at 10, 510 and 1010, y = 600 gives page 1. The gap under a page counts as that page.
// Without pages it returns 0, so callers check the count first.
int PagePreview::pageAt(double y) const {
    // The last page whose top is at or above y; the first when y is above them all.
    int lo = 0, hi = pageCount();
    while (hi - lo > 1) {
        const int mid = lo + (hi - lo) / 2;
        if (pixelTop(mid) <= y)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

double PagePreview::scrollY() const { return verticalScrollBar()->value() * scrollUnit_; }

// Rounds to the nearest step, and the scroll bar limits the value to its range.
void PagePreview::setScrollY(double y) { verticalScrollBar()->setValue(int(std::lround(y / scrollUnit_))); }

void PagePreview::relayout(double zoom) {
    // The point of the page at the viewport's top stays there while the scale changes.
    const int n = pageCount();
    int anchor = 0;
    double within = 0;
    if (n > 0) {
        // Read while scale_ and scrollUnit_ still have their old values; after the change the
        // position would mean another place.
        const double top = scrollY();
        anchor = pageAt(top);
        const double h = pages_.pageSize(anchor).height() * scale_;
        // A share of the page's height, below 0 in the gap above the first page and above 1 in the
        // gap under a page. A view 250 pixels into a 1000 pixel page gives 0.25, which becomes 500
        // pixels when the scale doubles.
        within = h > 0 ? (top - pixelTop(anchor)) / h : 0;
    }
    scale_ = zoom > 0 ? std::clamp(zoom, kMinZoom, kMaxZoom) : fittedScale();
    const QSize view = viewport()->size();
    const double height = contentHeight();
    // Scroll bars count in int. A column of 2.5e9 pixels gets steps of 3 pixels; up to 1e9 a step
    // is one pixel.
    scrollUnit_ = std::max(1.0, std::ceil(height / kScrollRange));
    QScrollBar* v = verticalScrollBar();
    v->setRange(0, int(std::max(0.0, height - view.height()) / scrollUnit_));
    v->setPageStep(std::max(1, int(view.height() / scrollUnit_)));
    v->setSingleStep(std::max(1, int(40 / scrollUnit_)));
    const double width = widest_ * scale_ + 2.0 * kGap;
    QScrollBar* h = horizontalScrollBar();
    h->setRange(0, int(std::max(0.0, width - view.width())));
    h->setPageStep(std::max(1, view.width()));
    h->setSingleStep(20);
    if (n > 0) setScrollY(pixelTop(anchor) + within * pages_.pageSize(anchor).height() * scale_);
}

void PagePreview::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
    // A new view height can show other pages although the scroll value stays the same and no
    // scroll event comes.
    updateCurrent();
}

void PagePreview::scrollContentsBy(int, int) {
    // Pages are placed from the scroll bars when painting, so the whole viewport is redrawn and no
    // pixels are shifted.
    viewport()->update();
    updateCurrent();
}

int PagePreview::mostShownPage() const {
    if (pageCount() == 0) return 0;
    const double top = scrollY(), bottom = top + viewport()->height();
    int best = pageAt(top);
    double bestShown = -1;
    for (int i = best; i < pageCount() && pixelTop(i) < bottom; ++i) {
        const double pageTop = pixelTop(i), pageBottom = pageTop + pages_.pageSize(i).height() * scale_;
        const double shown = std::min(bottom, pageBottom) - std::max(top, pageTop);
        // Visible pixels are compared, not shares of a page; on a tie the earlier page wins.
        if (shown > bestShown) {
            bestShown = shown;
            best = i;
        }
    }
    // Indexes count from 0, while current_ counts from 1 and uses 0 for no pages.
    return best + 1;
}

void PagePreview::updateCurrent() {
    if (moving_) return;
    const int page = mostShownPage();
    if (page != current_) {
        current_ = page;
        emit previewChanged();
    }
}

// kept_ is ordered by use, the latest at the back. The returned reference points into it and is
// good only until the next call, which may move entries.
const PreparedPage& PagePreview::laidOut(int index) {
    const auto found = std::find_if(kept_.begin(), kept_.end(), [index](const auto& k) { return k.first == index; });
    if (found != kept_.end()) {
        std::rotate(found, found + 1, kept_.end());
    } else {
        kept_.emplace_back(index, pages_.page(index));
    }
    return kept_.back().second;
}

void PagePreview::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), palette().color(QPalette::Dark));
    if (pageCount() == 0) return;
    const double top = scrollY(), bottom = top + viewport()->height();
    // At least the viewport's width, so narrow pages are centred; with wider content, left shifts
    // it.
    const double contentWidth = std::max(widest_ * scale_ + 2.0 * kGap, double(viewport()->width()));
    const double left = horizontalScrollBar()->value();
    int shown = 0;
    for (int i = pageAt(top); i < pageCount() && pixelTop(i) < bottom; ++i, ++shown) {
        const QSizeF size = pages_.pageSize(i) * scale_;
        const QRectF rect((contentWidth - size.width()) / 2 - left, pixelTop(i) - top, size.width(), size.height());
        // pageAt also returns a page of which only the gap below is in view; skipping it avoids
        // laying it out.
        if (rect.bottom() < 0) continue;
        painter.fillRect(rect.translated(3, 3), QColor(0, 0, 0, 90));
        painter.fillRect(rect, Qt::white);
        paintPage(painter, laidOut(i), rect);
    }
    // Only the pages in view (and one or two more, for a scroll back) stay laid out.
    const size_t keep = size_t(std::max(4, shown + 2));
    // Done after painting, when the pages just drawn are at the back, so the ones dropped from the
    // front were used longest ago. Five pages in view keep seven.
    if (kept_.size() > keep) kept_.erase(kept_.begin(), kept_.end() - ptrdiff_t(keep));
}

}  // namespace report
