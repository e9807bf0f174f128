// The message's text: markup read into layout calls, glyphs made into sprites of their own,
// and their paced appearance on the window's timer. Markup is read only within the text;
// an escape cut short by the text's end reads what is there.
#include "script/library/sprite/ZUNMessageSprite.h"

#include "image/DAVImageFormat.h"
#include "paint/PainterContext.h"
#include "runtime/EStreamWideString.h"
#include "sprite/EFormResourceManager.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

namespace {

// Message text becomes a list of small sprites that fade and move into place one after another.
// CreateMessageArea must come first, since it sets the image, the layout rectangle and the pen;
// ParseMessageText then sends plain runs to OutputText and escapes to ParseEscape, and both append
// to outputList_. Start times come from outputCursor_ during layout and are compared with elapsed_
// in AdvanceTime, so the two restart from zero together. firstPending_ splits the list into
// settled sprites and those still appearing. Targets are kept unscrolled, and scroll_ is
// subtracted whenever a sprite is positioned.
constexpr std::uint32_t kGlyphImageFormat = ZUN_SPRITE_MASKED_FORMAT;
// DrawBorder grows the glyph by one pixel and leaves the outermost row and column alone. With two
// pixels of margin the glyph starts at 2, its ring falls on 1, and 0 stays untouched.
constexpr std::int32_t kBorderMargin = 2;
// Transparency runs from 0, fully shown, to this value, not shown at all.
constexpr std::int32_t kInvisible = 256;
constexpr char16_t kBackslash = u'\\';

// The text up to the delimiter (or the end); the position moves past the delimiter.
std::u16string_view TextUntil(std::u16string_view text, std::size_t& position, char16_t delimiter) {
    const std::size_t start = std::min(position, text.size());
    // A failed find gives npos, which the minimum turns into the text's end.
    const std::size_t end = std::min(text.find(delimiter, start), text.size());
    position = std::min(end + 1, text.size());
    return text.substr(start, end - start);
}

// Either of two delimiters; `found` receives the one met, 0 at the end.
std::u16string_view WordUntil(std::u16string_view text, std::size_t& position, char16_t& found) {
    const std::size_t start = std::min(position, text.size());
    const std::size_t end = std::min(text.find_first_of(u";:", start), text.size());
    // The 0 at the end also stops the word loop in ParseEscape, which goes on while it meets a
    // semicolon.
    found = end < text.size() ? text[end] : 0;
    position = std::min(end + 1, text.size());
    return text.substr(start, end - start);
}

// A number by the text stream's reader from the position on; the reader stops at the
// markup's delimiters, so it is given the text up to the next one.
std::int32_t NumberAt(std::u16string_view text, std::size_t& position, int radix) {
    const std::size_t start = std::min(position, text.size());
    const std::size_t end = std::min(text.find_first_of(u";:", start), text.size());
    EStreamWideString stream(std::u16string(text.substr(start, end - start)).c_str());
    const std::int32_t value = stream.NextInteger(radix);
    // Advances by what the reader consumed, so the position rests on the character that stopped it
    // and callers can test for a further number.
    position = start + stream.GetPosition();
    return value;
}

// Lookahead past the end yields 0, which matches no markup character, so callers need no length
// check.
char16_t At(std::u16string_view text, std::size_t position) {
    return position < text.size() ? text[position] : 0;
}

bool StartsWith(std::u16string_view text, std::size_t position, std::u16string_view word) {
    // The position is clamped because substr throws when it lies beyond the end.
    return text.substr(std::min(position, text.size())).starts_with(word);
}

// Times and distances are summed in 64 bits and pinned to the 32-bit range here, so a very long
// message cannot wrap to a negative time.
std::int32_t Saturated(std::int64_t value) {
    return std::int32_t(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

std::int32_t RoundToInt(double value) {
    return std::int32_t(std::lround(value));
}

} // namespace

// ---- the message area and the output list ----

int ZUNMessageSprite::CreateMessageArea(std::int32_t width, std::int32_t height, const RECT* area,
                                        bool clip) {
    // Sprites of the previous message go before the image they were laid out for is replaced.
    ClearOutput();
    UpdateRect(nullptr);
    if (width <= 0 || height <= 0 || !CreateImage(kGlyphImageFormat, width, height, 32, 0)) {
        ClearOutput();
        return 1;
    }
    createdFormat = std::int32_t(kGlyphImageFormat);
    createdWidth = areaWidth_ = width;
    createdHeight = areaHeight_ = height;
    // The image keeps nothing between redraws: the glyphs fade over a cleared background.
    SetBackColor(0, true);
    // The edges are inclusive: a width of 640 gives a right edge of 639. Without clipping the
    // bottom is left open, so layout runs on downwards and the overflow is scrolled into view
    // later.
    fontImage_.Area = area ? RECT{area->left, area->top, area->right,
                                  clip ? area->bottom : ZUN_MESSAGE_OPEN_BOTTOM}
                           : RECT{0, 0, width - 1, ZUN_MESSAGE_OPEN_BOTTOM};
    clip_ = clip;
    Renderer();
    ApplyStyle();
    // The first call placed the pen by the old rectangle; this one moves it to the starting corner
    // of the new area.
    ClearOutput();
    return 0;
}

PainterContext* ZUNMessageSprite::Renderer() {
    // Created on first need and kept. If creation yields null, the next call tries again.
    if (!renderer_)
        renderer_ = CreatePainterContext();
    return renderer_;
}

// One renderer serves the glyph and ruby images in turn, so it must be attached to an image right
// before drawing there; a later attach redirects it.
bool ZUNMessageSprite::AttachRenderer(DAVImageInfo* image) {
    const RECT whole{0, 0, image->Width - 1, image->Height - 1};
    return Renderer() && renderer_->AttachDestination(renderer_, image, &whole, nullptr) == 0;
}

void ZUNMessageSprite::DeleteOutputSprites() {
    // Detaching one by one searches the children each time: when the characters are all the
    // children there are, they go at once.
    bool allChildren = GetSpriteCount() == outputList_.size();
    // The equal count alone does not prove the lists match, so the parents are checked too.
    for (EMsgImageSprite* sprite : outputList_)
        allChildren = allChildren && sprite->GetParent() == this;
    if (allChildren && !outputList_.empty())
        ZUNSprite::DetachAllSprite();
    for (EMsgImageSprite* sprite : outputList_) {
        // The parent must let go of the sprite before it is deleted, or the tree would keep a
        // dangling pointer.
        if (sprite->GetParent())
            sprite->GetParent()->DetachSprite(sprite);
        delete sprite;
    }
    outputList_.clear();
    firstPending_ = 0;
}

// The flag and the event change together, so code that polls and code that waits see the same
// state.
void ZUNMessageSprite::SetComplete(bool complete) {
    outputComplete_ = complete;
    if (complete)
        outputCompleteEvent_.Set();
    else
        outputCompleteEvent_.Reset();
}

int ZUNMessageSprite::ClearOutput() {
    DeleteOutputSprites();
    const RECT& area = fontImage_.Area;
    // Vertical writing starts at the top right corner, horizontal writing at the top left.
    fontImage_.Pen = fontImage_.Vertical ? POINT{area.right, area.top} : POINT{area.left, area.top};
    scroll_ = 0;
    accumulatedText_.clear();
    // With no sprites left there is nothing to wait for, so an empty message counts as complete.
    SetComplete(true);
    return 0;
}

// ---- markup ----

int ZUNMessageSprite::ParseMessageText(std::u16string_view text) {
    // Earlier text is brought to rest first, because its start times belong to the clock that this
    // call restarts.
    FinishOutput();
    outputCursor_ = 0;
    // Taken after FinishOutput, which may scroll sprites out and shorten the list.
    const std::size_t from = outputList_.size();
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t backslash = std::min(text.find(kBackslash, position), text.size());
        if (backslash > position) {
            const std::size_t length = backslash - position;
            // Returns how many characters found room. If 7 of 10 are placed, the position moves by
            // 7 and parsing ends at the first one left over.
            const int placed = OutputText(text.substr(position, length));
            position += std::size_t(std::max(placed, 0));
            if (std::size_t(placed) < length)
                break;
        }
        if (position >= text.size())
            break;
        std::size_t next = backslash + 1;
        // On a stop the position still points at the backslash, so the escape is read again from
        // its start when the caller resumes there.
        if (!ParseEscape(text, backslash, next))
            break;
        position = next;
    }
    // New sprites join the tree after the whole text is laid out, including when parsing stopped
    // early.
    ShowNewSprites(from);
    accumulatedText_.append(text);
    // The number of characters consumed; less than the text's length means the rest did not fit.
    return int(position);
}

// `position` is just past the backslash; on a stop it stays at the backslash's place for
// the caller to report (false).
bool ZUNMessageSprite::ParseEscape(std::u16string_view text, std::size_t backslash,
                                   std::size_t& position) {
    const std::size_t code = backslash + 1;
    if (code >= text.size()) {
        // A lone backslash at the end is consumed without output.
        position = text.size();
        return true;
    }
    const char16_t letter = text[code];
    const char16_t next = At(text, code + 1);
    auto stop = [&] {
        position = backslash;
        return false;
    };
    // After the last number one character is skipped, whatever it is.
    auto skipOne = [&](std::size_t& at) { at = std::min(at + 1, text.size()); };
    // The default is to consume the backslash and its letter; longer forms overwrite this. An
    // unknown letter is therefore dropped and the text after it kept.
    position = code + 1;
    switch (letter) {
    case kBackslash:
        // If the backslash finds no room, the escape stops and can be repeated later.
        if (OutputText(u"\\") < 1)
            return stop();
        return true;
    case u'b':
        SetBold(true);
        return true;
    case u'i':
        SetItalic(true);
        return true;
    case u'n':
        // The letter after n is tested before the delimiters: b ends bold, i ends italic, a colon
        // breaks the line and a semicolon opens a group of words. Anything else leaves just the
        // two characters consumed.
        if (next == u'b' || next == u'i') {
            next == u'b' ? SetBold(false) : SetItalic(false);
            position = code + 2;
        } else if (next == u':') {
            OutputText(u"\n");
            position = code + 2;
        } else if (next == u';') {
            position = code + 2;
            // A group that does not fit is dropped whole: output resumed at its backslash
            // lays it out again.
            const std::size_t groupStart = outputList_.size();
            const POINT pen = fontImage_.Pen;
            const std::int32_t cursor = outputCursor_;
            // Starts as a semicolon to enter the loop. In "\n;ab;cd:" the words ab and cd are
            // placed, and the colon ends the group.
            for (char16_t delimiter = u';'; delimiter == u';';) {
                const std::u16string_view word = WordUntil(text, position, delimiter);
                if (std::size_t(OutputWord(word)) < word.size()) {
                    // These sprites have not joined the tree yet, as ShowNewSprites runs after
                    // parsing, so they can be deleted without detaching.
                    for (std::size_t i = groupStart; i < outputList_.size(); ++i)
                        delete outputList_[i];
                    outputList_.resize(groupStart);
                    fontImage_.Pen = pen;
                    // The time cursor goes back with the pen; otherwise the next sprite would wait
                    // for characters that were removed.
                    outputCursor_ = cursor;
                    return stop();
                }
            }
        }
        return true;
    case u'c':
        if (next == u';') {
            std::size_t at = code + 2;
            const std::uint32_t colour = std::uint32_t(NumberAt(text, at, 16));
            std::uint32_t shadow = 0;
            // In "\c;ff0000;80:" the first number stops at the second semicolon, which announces a
            // shadow colour. With a colon there, no shadow is given.
            const bool hasShadow = At(text, at) == u';';
            if (hasShadow) {
                ++at;
                shadow = std::uint32_t(NumberAt(text, at, 16));
            }
            skipOne(at);
            SetColors(colour, true, shadow, hasShadow);
            position = at;
        } else if (next == u':') {
            SetColors(0, false, 0, false);
            position = code + 2;
        } else if (StartsWith(text, code, u"center:")) {
            // Holds until OutputText next produces glyphs, which sets the alignment back to left.
            textStyle_.Alignment = TextAlignCenter;
            position = code + 7;
        } else {
            // For an unrecognised form just the backslash is dropped: "\cat" goes on as the plain
            // text "cat".
            position = code;
        }
        return true;
    case u'r':
        if (StartsWith(text, code, u"right:")) {
            textStyle_.Alignment = TextAlignRight;
            position = code + 6;
        } else if (next == u';') {
            position = code + 2;
            const std::u16string_view base = TextUntil(text, position, u';');
            const std::u16string_view ruby = TextUntil(text, position, u':');
            // When the ruby group does not fit, PlaceSprite has already deleted it, so there is
            // nothing to undo here apart from the position.
            if (OutputRuby(base, ruby) != 0)
                return stop();
        } else {
            position = code;
        }
        return true;
    case u'f':
        if (next == u';') {
            position = code + 2;
            const std::u16string face(TextUntil(text, position, u':'));
            SetFace(face.c_str());
        } else {
            // Without a semicolon, one character after the letter is consumed whatever it is; the
            // minimum covers text that ends there.
            position = std::min(code + 2, text.size());
            SetFace(nullptr);
        }
        return true;
    case u's':
        if (StartsWith(text, code, u"style;")) {
            position = code + 6;
            const std::u16string name(TextUntil(text, position, u':'));
            ApplyNamedStyle(name.c_str());
        } else if (next == u';') {
            std::size_t at = code + 2;
            // A leading sign makes the size a change to the current one: "+4" is relative, "4" is
            // absolute. The sign stays in place for the number reader.
            const bool relative = At(text, at) == u'+' || At(text, at) == u'-';
            const std::int32_t size = NumberAt(text, at, 0);
            skipOne(at);
            SetSize(size, relative);
            position = at;
        } else if (next == u':') {
            SetSize(-1, false);
            position = code + 2;
        } else {
            position = code;
        }
        return true;
    case u'h':
        if (next == u';') {
            std::size_t at = code + 2;
            const bool relative = At(text, at) == u'+' || At(text, at) == u'-';
            const std::int32_t height = NumberAt(text, at, 0);
            skipOne(at);
            SetLineHeight(height, relative);
            position = at;
        } else {
            position = std::min(code + 2, text.size());
            SetLineHeight(-1, false);
        }
        return true;
    case u'v':
        if (next == u';') {
            std::size_t at = code + 2;
            // The first number is the delay between the starts of neighbouring characters, the
            // optional second one how long each takes to appear. "\v;50;200:" starts one every 50
            // and lets it run for 200.
            interval_ = NumberAt(text, at, 0);
            duration_ = defaultDuration_;
            if (At(text, at) == u';') {
                ++at;
                duration_ = NumberAt(text, at, 0);
            }
            skipOne(at);
            position = at;
        } else {
            position = std::min(code + 2, text.size());
            // The speed is a factor in 256ths: a base interval of 40 at speed 128 gives 20. The
            // product is formed in 64 bits so that it cannot overflow.
            interval_ = std::int32_t(std::int64_t(baseInterval_) * speed_ / 256);
            duration_ = defaultDuration_;
        }
        return true;
    case u'x':
        if (next == u';') {
            position = code + 2;
            const std::u16string name(TextUntil(text, position, u':'));
            DAVImageInfo view{};
            DAVImageInfo* image =
                formManager_ ? formManager_->GetImageResource(name.c_str(), &view) : nullptr;
            // An image that is missing or empty is passed over, and parsing continues after its
            // name.
            if (image && image->Pixels && image->Width > 0 && image->Height > 0) {
                auto* sprite = new EMsgImageSprite;
                sprite->DuplicateImage(image, nullptr);
                // The picture takes the time of one character. PlaceSprite owns the sprite from
                // here on and deletes it if it does not fit.
                if (PlaceSprite(sprite, 1, false, 0, 0, 0) != 0)
                    return stop();
            }
        } else {
            position = std::min(code + 2, text.size());
        }
        return true;
    default:
        return true;
    }
}

void ZUNMessageSprite::ShowNewSprites(std::size_t from) {
    for (std::size_t i = from; i < outputList_.size(); ++i) {
        EMsgImageSprite* sprite = outputList_[i];
        // Set up before it joins the tree, which then redraws its place once.
        ESpriteParam param;
        sprite->GetParameter(&param);
        param.ptDstPos = POINT{sprite->target.x, sprite->target.y - scroll_};
        // Sprites join the tree unseen; AdvanceTime reveals them once their start time is reached.
        param.nTransparency = kInvisible;
        sprite->SetParameter(param);
        sprite->SetVisible(true);
        AddSprite(0, sprite);
    }
    // Start times were counted from 0 in this parse, so the clock they are compared with starts
    // there too.
    elapsed_ = 0;
    if (from < outputList_.size())
        SetComplete(false);
}

// ---- layout ----

int ZUNMessageSprite::OutputText(std::u16string_view text) {
    // A view need not end in a null character, which the calls below need, so the piece is copied.
    const std::u16string piece(text);
    const std::int32_t alignment = textStyle_.Alignment;
    // Vertical writing is not an alignment within the line.
    if (alignment != TextAlignLeft && alignment != TextAlignTop) {
        const std::int64_t width = fontImage_.GetTextWidth(piece.c_str());
        const std::int64_t room = std::int64_t(fontImage_.Area.right) + 1 - fontImage_.Pen.x;
        // With a right edge of 99, the pen at 0 and a width of 40, the room is 100: centred text
        // starts at 30, right-aligned text at 60. Text wider than the room leaves the pen where it
        // is.
        if (width <= room)
            fontImage_.Pen.x =
                std::int32_t(alignment == TextAlignCenter ? fontImage_.Pen.x + (room - width) / 2
                                                          : fontImage_.Area.right + 1 - width);
    }
    const int placed = fontImage_.OutputText(piece.c_str());
    // The alignment is used up by a piece that yields glyphs; one that yields none leaves it for
    // the next.
    const unsigned glyphs = fontImage_.GetGlyphCount();
    if (glyphs > 0)
        textStyle_.Alignment = TextAlignLeft;
    for (unsigned i = 0; i < glyphs; ++i) {
        EMsgImageSprite* sprite = MakeGlyphSprite(fontImage_.GetGlyph(i));
        if (!sprite)
            continue;
        // At an interval of 50 the glyphs start at 0, 50, 100 and so on. A glyph for which no
        // sprite was made takes no time.
        sprite->startTime = outputCursor_;
        outputCursor_ = Saturated(std::int64_t(outputCursor_) + interval_);
        outputList_.push_back(sprite);
    }
    // The glyphs have been drawn into sprites of their own, so the font image's set is emptied
    // before the next piece.
    fontImage_.DeleteAllGlyphs();
    return placed;
}

int ZUNMessageSprite::OutputWord(std::u16string_view word) {
    const std::u16string piece(word);
    const std::int64_t width = fontImage_.GetTextWidth(piece.c_str());
    const RECT& area = fontImage_.Area;
    const POINT pen = fontImage_.Pen;
    const std::int64_t room = fontImage_.Vertical ? std::int64_t(area.bottom) + 1 - pen.y
                                                  : std::int64_t(area.right) + 1 - pen.x;
    // A word that fits exactly stays on the line; a wider one starts a new line first. The break
    // is not part of the returned count, which the caller compares with the word's length.
    if (width > room)
        OutputText(u"\n");
    return OutputText(word);
}

int ZUNMessageSprite::OutputRuby(std::u16string_view base, std::u16string_view ruby) {
    const std::u16string baseText(base), rubyText(ruby);
    LONG ignored = 0;
    // The size may be negative by the font convention, while the ruby needs a plain distance.
    const std::int32_t mainHeight = std::abs(std::int32_t(mainFont_.GetFontSize(&ignored)));
    const int baseWidth = fontImage_.GetTextWidth(baseText.c_str());
    // Clears the glyph list so that the group is built from the base and ruby glyphs alone.
    fontImage_.DeleteAllGlyphs();
    fontImage_.OutputJustifiedText(baseText.c_str(), 0, 0, baseWidth);
    fontImage_.Font = rubyFont_.GetFont();
    // Base and ruby are laid out around a local origin, the ruby one main font height above, and
    // both spread over the base's width.
    fontImage_.OutputJustifiedText(rubyText.c_str(), 0, -mainHeight, baseWidth);
    // The main font is put back before any return, so that following text is not set in the ruby
    // font.
    fontImage_.Font = mainFont_.GetFont();
    if (fontImage_.GetGlyphCount() == 0)
        return 0;
    std::vector<std::unique_ptr<EMsgImageSprite>> parts;
    RECT box{0, 0, 0, 0};
    for (unsigned i = 0; i < fontImage_.GetGlyphCount(); ++i) {
        std::unique_ptr<EMsgImageSprite> part(MakeGlyphSprite(fontImage_.GetGlyph(i)));
        if (!part)
            continue;
        const DAVImageInfo* image = part->GetImageInfo();
        // The target is a sprite's centre. Taking off the same halved size that MakeGlyphSprite
        // added gives the exact top left corner, also for odd sizes.
        const POINT at{part->target.x - image->Width / 2, part->target.y - image->Height / 2};
        // The box starts at the origin and grows with inclusive edges, so its left and top are
        // zero or negative. A top of -16 and a bottom of 23 make an image 40 high.
        box = RECT{std::min(box.left, at.x), std::min(box.top, at.y),
                   std::max<LONG>(box.right, at.x + image->Width - 1),
                   std::max<LONG>(box.bottom, at.y + image->Height - 1)};
        parts.push_back(std::move(part));
    }
    fontImage_.DeleteAllGlyphs();
    auto* group = new EMsgImageSprite;
    DAVImageInfo* image = group->CreateImage(kGlyphImageFormat, box.right - box.left + 1,
                                             box.bottom - box.top + 1, 32, 0);
    // Must follow the making of the parts, since each of them attached the shared renderer to its
    // own image.
    if (image && AttachRenderer(image)) {
        for (const auto& part : parts) {
            const DAVImageInfo* source = part->GetImageInfo();
            PaintRequest request{};
            request.Flags = PaintAlpha;
            // Subtracting the box's corner turns local coordinates into positions inside the group
            // image.
            request.X = part->target.x - source->Width / 2 - box.left;
            request.Y = part->target.y - source->Height / 2 - box.top;
            request.Source = part->GetImageInfo();
            if (renderer_->PrepareDraw(renderer_, &request) == 0)
                renderer_->Draw(renderer_);
        }
    }
    // Time is charged for the base characters alone, and in horizontal writing the pen advances by
    // the base's width, so overhanging ruby does not push the next text away.
    return PlaceSprite(group, std::int32_t(base.size()), true, box.left, box.top, baseWidth);
}

// Takes ownership: the sprite ends up in outputList_ or is deleted. Returns 1 when it lies outside
// a clipped area; a sprite without an image is dropped and reported as 0, so parsing goes on.
int ZUNMessageSprite::PlaceSprite(EMsgImageSprite* sprite, std::int32_t characters, bool offsets,
                                  std::int32_t xOffset, std::int32_t yOffset,
                                  std::int32_t advance) {
    const DAVImageInfo* image = sprite->GetImageInfo();
    if (!image) {
        delete sprite;
        return 0;
    }
    sprite->startTime = outputCursor_;
    sprite->duration = duration_;
    outputCursor_ = Saturated(std::int64_t(outputCursor_) + std::int64_t(characters) * interval_);
    const RECT& area = fontImage_.Area;
    POINT& pen = fontImage_.Pen;
    const bool vertical = fontImage_.Vertical;
    // Tests the last column or row covered. With a right edge of 99 and the pen at 90, a width of
    // 10 fits and 11 goes to a new line.
    if (vertical ? std::int64_t(pen.y) + image->Height - 1 > area.bottom
                 : std::int64_t(pen.x) + image->Width - 1 > area.right)
        fontImage_.NewLine(fontImage_.Indent);
    // Checked after the possible line break. Unclipped text passes and is scrolled into view
    // later.
    if (clip_ && (vertical ? pen.x < 0 : pen.y > area.bottom)) {
        delete sprite;
        return 1;
    }
    // Without offsets the image stands on the bottom of the line: at a line height of 24, an image
    // 16 high starts 8 below the pen.
    const POINT topLeft = offsets ? POINT{pen.x + xOffset, pen.y + yOffset}
                                  : POINT{pen.x, pen.y + fontImage_.LineHeight - image->Height};
    ESpriteParam param;
    sprite->GetParameter(&param);
    // The centre is both the pivot and the reference for the position, so that scaling and turning
    // in AdvanceTime happen around the middle.
    param.ptRevCenter = POINT{image->Width / 2, image->Height / 2};
    param.ptDstPos = POINT{topLeft.x + image->Width / 2, topLeft.y + image->Height / 2};
    sprite->target = param.ptDstPos;
    sprite->SetParameter(param);
    outputList_.push_back(sprite);
    if (vertical)
        pen.y += yOffset + image->Height;
    else
        pen.x += offsets ? advance : xOffset + image->Width;
    return 0;
}

// ---- glyph sprites ----

ZUNMessageSprite::GlyphFrame ZUNMessageSprite::FrameOf(const DAVImageInfo& glyph) const {
    const std::int32_t shadowX = textStyle_.ShadowX, shadowY = textStyle_.ShadowY;
    GlyphFrame frame{};
    frame.border = bordering_ || (textStyle_.Flags & TextStyleBorder);
    const std::int32_t bold = syntheticBold_ ? 1 : 0;
    const std::int32_t margin = frame.border ? kBorderMargin : 0;
    // Room for everything drawn later: a glyph 20 wide with a shadow offset of 2, synthetic bold
    // and a border needs 20 + 2 + 1 + 4 = 27.
    frame.width = glyph.Width + std::abs(shadowX) + bold + 2 * margin;
    frame.height = glyph.Height + std::abs(shadowY) + bold + 2 * margin;
    // A shadow to the left or above needs space before the glyph: an offset of -3 with a margin of
    // 2 puts the glyph at 5, while a positive offset leaves it at 2.
    frame.origin =
        POINT{(shadowX < 0 ? -shadowX : 0) + margin, (shadowY < 0 ? -shadowY : 0) + margin};
    return frame;
}

// The caller owns the result. Null means that the glyph has no image, lies outside a clipped area,
// or could not be given an image to draw on.
ZUNMessageSprite::EMsgImageSprite* ZUNMessageSprite::MakeGlyphSprite(EImageSprite* glyph) {
    DAVImageInfo* glyphImage = glyph ? glyph->GetImageInfo() : nullptr;
    if (!glyphImage)
        return nullptr;
    const POINT at = glyph->GetPosition();
    if (clip_ && (fontImage_.Vertical ? at.x < 0 : at.y > fontImage_.Area.bottom))
        return nullptr;
    const GlyphFrame frame = FrameOf(*glyphImage);
    auto sprite = std::make_unique<EMsgImageSprite>();
    sprite->duration = duration_;
    DAVImageInfo* image = sprite->CreateImage(kGlyphImageFormat, frame.width, frame.height, 32, 0);
    if (!image || !AttachRenderer(image))
        return nullptr;
    // The glyph is drawn at the new image's origin, whatever its own position.
    const POINT shift{frame.origin.x - at.x, frame.origin.y - at.y};
    // Synthetic bold draws twice, the second time one pixel to the right. Shadow passes run before
    // text passes so that the text covers them.
    const int passes = syntheticBold_ ? 2 : 1;
    // An invisible shadow draws nothing.
    for (int pass = 0; pass < passes && textStyle_.ShadowTransparency < kInvisible; ++pass)
        DrawGlyphSprite(renderer_, glyph,
                        POINT{shift.x + textStyle_.ShadowX + pass, shift.y + textStyle_.ShadowY},
                        textStyle_.ShadowColour, std::uint32_t(textStyle_.ShadowTransparency));
    for (int pass = 0; pass < passes; ++pass)
        DrawGlyphSprite(renderer_, glyph, POINT{shift.x + pass, shift.y}, textStyle_.TextColour,
                        std::uint32_t(textStyle_.TextTransparency));
    // Comes after shadow and text because the border is grown from the coverage they left.
    if (frame.border)
        DrawBorder(image, (textStyle_.Flags & TextStyleBorder) ? textStyle_.BorderColour
                                                               : textStyle_.ShadowColour);
    ESpriteParam param;
    sprite->GetParameter(&param);
    param.ptRevCenter = POINT{frame.width / 2, frame.height / 2};
    // Undoes the origin so that the glyph keeps its laid out place: at 100 with an origin of 2 and
    // a width of 27 the centre is 111, the image starts at 98, and the glyph is back at 100.
    param.ptDstPos =
        POINT{at.x - frame.origin.x + frame.width / 2, at.y - frame.origin.y + frame.height / 2};
    sprite->target = param.ptDstPos;
    sprite->SetParameter(param);
    return sprite.release();
}

// Each inner pixel not fully covered takes the largest alpha of itself and its four
// neighbours; the border colour lies under the pixel's own (the image is premultiplied).
void ZUNMessageSprite::DrawBorder(DAVImageInfo* image, std::uint32_t colour) {
    const std::int32_t width = image->Width, height = image->Height;
    if (width < 3 || height < 3)
        return;
    // Neighbours are read from this copy. Reading the image being changed would carry the grown
    // alpha along the row and smear the border.
    std::vector<std::uint32_t> copy(std::size_t(width) * std::size_t(height));
    auto row = [&](std::int32_t y) {
        return reinterpret_cast<std::uint32_t*>(image->Pixels + std::ptrdiff_t(y) * image->Pitch);
    };
    for (std::int32_t y = 0; y < height; ++y)
        std::copy(row(y), row(y) + width, copy.begin() + std::ptrdiff_t(y) * width);
    auto alphaAt = [&](std::int32_t x, std::int32_t y) {
        return copy[std::size_t(y) * std::size_t(width) + std::size_t(x)] >> 24;
    };
    // A black border adds nothing to the colour channels, so raising the alpha is enough.
    const bool black = (colour & 0xFFFFFF) == 0;
    for (std::int32_t y = 1; y < height - 1; ++y) {
        std::uint32_t* out = row(y);
        for (std::int32_t x = 1; x < width - 1; ++x) {
            const std::uint32_t own = alphaAt(x, y);
            if (own >= 255)
                continue;
            const std::uint32_t grown = std::max(
                {own, alphaAt(x - 1, y), alphaAt(x + 1, y), alphaAt(x, y - 1), alphaAt(x, y + 1)});
            if (grown == own)
                continue;
            std::uint32_t pixel = out[x] & 0xFFFFFF;
            if (!black) {
                // The border's share is what the pixel's own coverage leaves of the grown one.
                const std::uint32_t share = (grown * (255 - own) + 127) / 255;
                // With own alpha 55 and grown alpha 255 the share is 200, so a white border adds
                // 200 to each channel.
                std::uint32_t mixed = 0;
                for (int shift = 0; shift < 24; shift += 8) {
                    const std::uint32_t channel = ((pixel >> shift) & 0xFF) +
                                                  (((colour >> shift) & 0xFF) * share + 127) / 255;
                    // The cap keeps a rounding excess from spilling into the next channel.
                    mixed |= std::min<std::uint32_t>(channel, 255) << shift;
                }
                pixel = mixed;
            }
            out[x] = pixel | grown << 24;
        }
    }
}

// ---- paced appearance ----

std::int32_t ZUNMessageSprite::BottomLimit() {
    const DAVImageInfo* image = GetImageInfo();
    return image ? image->Height : ZUN_MESSAGE_OPEN_BOTTOM;
}

namespace {

// The bottom row of a sprite at rest, after scrolling.
std::int64_t RestingBottom(const ZUNMessageSprite::EMsgImageSprite& sprite, std::int32_t scroll) {
    const DAVImageInfo* image =
        const_cast<ZUNMessageSprite::EMsgImageSprite&>(sprite).GetImageInfo();
    const std::int32_t height = image ? image->Height : 0;
    // The target is a centre: with y at 110, a height of 21 and no scroll, the top is 100 and the
    // bottom row 120.
    return std::int64_t(sprite.target.y) - scroll - height / 2 + height - 1;
}

} // namespace

// Gives the final state whatever the time, which also reveals sprites whose turn has not come yet.
void ZUNMessageSprite::SetResting(EMsgImageSprite* sprite) {
    ESpriteParam param;
    sprite->GetParameter(&param);
    param.ptDstPos = POINT{sprite->target.x, sprite->target.y - scroll_};
    param.rHorzUnit = param.rVertUnit = 1.0f;
    param.rRevAngle = 0.0f;
    param.nTransparency = 0;
    sprite->SetParameter(param);
    sprite->SetVisible(true);
}

std::int32_t ZUNMessageSprite::AdvanceTime(std::uint32_t milliseconds) {
    elapsed_ = Saturated(std::int64_t(elapsed_) + milliseconds);
    const std::int32_t limit = BottomLimit();
    bool overflow = false, settled = true;
    // Sprites before firstPending_ are settled and need no further work.
    for (std::size_t i = firstPending_; i < outputList_.size(); ++i) {
        EMsgImageSprite* sprite = outputList_[i];
        const std::int64_t d = std::int64_t(elapsed_) - sprite->startTime;
        bool finished = false;
        // A duration of 0 fails this test and goes straight to rest, so the divisions below cannot
        // meet zero. Before its start time a sprite matches neither branch and stays hidden.
        if (d >= 0 && d < sprite->duration) {
            // After 50 of 200 the progress is 64, so the transparency is 192. The remaining 0.75
            // squared gives 0.5625, and an offset of 16 has shrunk to 9. The square makes the
            // motion quick at first and slow near the end.
            const std::int32_t p = std::int32_t(d * 256 / sprite->duration);
            const double rest = 1.0 - double(d) / sprite->duration;
            const double h = rest * rest;
            ESpriteParam param;
            sprite->GetParameter(&param);
            param.ptDstPos = POINT{RoundToInt(h * effect_[0]) + sprite->target.x,
                                   RoundToInt(h * effect_[1]) + sprite->target.y - scroll_};
            // Blends from the effect's scale to 1 as h falls from 1 to 0, so the last step meets
            // the resting state without a jump.
            param.rHorzUnit = float(h * (effect_[2] - 1) + 1);
            param.rVertUnit = float(h * (effect_[3] - 1) + 1);
            param.rRevAngle = float(h * effect_[4]);
            param.nTransparency = std::uint32_t(kInvisible - p);
            sprite->SetParameter(param);
        } else if (d >= 0) {
            SetResting(sprite);
            finished = true;
            if (!clip_ && RestingBottom(*sprite, scroll_) >= limit)
                overflow = true;
        }
        // Settling stops at the first sprite that is unfinished or too low. One that is too low
        // stays pending, is tested again on the next call, and holds back completion until it has
        // been scrolled into view.
        settled = settled && finished && !overflow;
        if (settled) {
            firstPending_ = i + 1;
            if (firstPending_ == outputList_.size())
                SetComplete(true);
        }
    }
    // Done after the loop, because scrolling removes entries from the list being walked. One pixel
    // per call makes the text glide up.
    if (overflow)
        ScrollUp(1);
    return ZUNSprite::AdvanceTime(milliseconds);
}

void ZUNMessageSprite::ScrollUp(std::int32_t pixels) {
    // Updated first, so that the test below judges sprites by their new place.
    scroll_ += pixels;
    std::size_t kept = 0;
    const std::size_t pending = firstPending_;
    for (std::size_t i = 0; i < outputList_.size(); ++i) {
        EMsgImageSprite* sprite = outputList_[i];
        if (RestingBottom(*sprite, scroll_) < 0) {
            if (sprite->GetParent())
                sprite->GetParent()->DetachSprite(sprite);
            delete sprite;
            // Compared with the saved value because firstPending_ changes on the way: with 5
            // settled sprites and the first two removed, it becomes 3.
            if (i < pending)
                --firstPending_;
            continue;
        }
        const POINT at = sprite->GetPosition();
        // Moved from the current position, not the target, so a sprite still in motion keeps its
        // offset.
        sprite->MovePosition(at.x, at.y - pixels);
        // Survivors are packed to the front in order; the resize below drops the stale pointers
        // left behind.
        outputList_[kept++] = sprite;
    }
    outputList_.resize(kept);
}

int ZUNMessageSprite::FinishOutput() {
    const std::int32_t limit = BottomLimit();
    std::int64_t overflow = 0;
    for (std::size_t i = firstPending_; i < outputList_.size(); ++i) {
        SetResting(outputList_[i]);
        // The largest overflow counts: at a limit of 480 a bottom row of 495 gives 16, which
        // brings that row to 479, the last visible one.
        if (!clip_)
            overflow = std::max(overflow, RestingBottom(*outputList_[i], scroll_) - limit + 1);
    }
    if (overflow > 0)
        ScrollUp(Saturated(overflow));
    // Read after scrolling, which may have shortened the list.
    firstPending_ = outputList_.size();
    SetComplete(true);
    return 0;
}
