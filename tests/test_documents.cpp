// Document import: fixtures built here at run time (EPUB 2 and 3 and DOCX
// zipped with libzip, PDFs written object by object), then the chapters,
// metadata and cover read back, and every kind of bad input refused with
// one line or skipped.
#include <gtest/gtest.h>
#include <zip.h>

#include <functional>
#include <list>

#include "document_fixtures.hpp"
#include "documents/document.hpp"
#include "support.hpp"

namespace narrafon {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::slurp;
using test::write_file;

using namespace fixtures;

// An EPUB 2 book whose chapter titles and cover can be found in one way each. The two pages hold
// plain paragraphs with no heading, so a title such as "North Road" has to come from the NCX, and
// the cover is named by a meta element whose content, cover-jpg, is the id of a manifest item
// rather than a file name. The hrefs are relative to the OPF, hence the OEBPS/ prefix on the
// archive members.
Members epub2() {
  const std::string opf = R"(<?xml version="1.0"?>
<package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="id">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:opf="http://www.idpf.org/2007/opf">
  <dc:title>Old Roads</dc:title><dc:creator opf:role="aut">Bo Ancient</dc:creator>
  <dc:language>de</dc:language><meta name="cover" content="cover-jpg"/></metadata>
<manifest>
  <item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>
  <item id="a" href="a.html" media-type="application/xhtml+xml"/>
  <item id="b" href="b.html" media-type="application/xhtml+xml"/>
  <item id="cover-jpg" href="c.jpg" media-type="image/jpeg"/>
</manifest>
<spine toc="ncx"><itemref idref="a"/><itemref idref="b"/></spine></package>)";
  // The labels match neither the file names nor the first words of the pages, so a title taken
  // from the wrong place shows up in the test.
  const std::string ncx = R"(<?xml version="1.0"?>
<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1"><navMap>
<navPoint id="p1" playOrder="1"><navLabel><text>North Road</text></navLabel><content src="a.html"/></navPoint>
<navPoint id="p2" playOrder="2"><navLabel><text>South Road</text></navLabel><content src="b.html"/></navPoint>
</navMap></ncx>)";
  // The EPUB container format wants mimetype as the first member, so keep it at the head of the
  // list. The cover is the four opening bytes of a JPEG and 24 characters of text; the explicit
  // length 28 has to follow the literal when the text is edited, as a larger count would read past
  // its end.
  return {{"mimetype", "application/epub+zip"},
          {"META-INF/container.xml", kContainer},
          {"OEBPS/content.opf", opf},
          {"OEBPS/toc.ncx", ncx},
          {"OEBPS/a.html", xhtml("<p>The north road is long.</p>")},
          {"OEBPS/b.html", xhtml("<p>The south road is short.</p>")},
          {"OEBPS/c.jpg", std::string("\xFF\xD8\xFF\xE0 not really a whole jpeg", 28)}};
}

// `style` is a style id, looked up in word/styles.xml, not the name a user sees. An empty one
// leaves the properties out, which makes a plain body paragraph. `runs` is ready-made XML and goes
// in unescaped, so callers can add elements such as a footnote reference beside the text.
std::string docx_paragraph(const std::string& style, const std::string& runs) {
  std::string p = "<w:p>";
  if (!style.empty()) p += "<w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>";
  return p + runs + "</w:p>";
}

// xml:space="preserve" keeps the blank at the end of a run: "Part " and "One" in two runs must
// join to "Part One", not "PartOne". The text is not escaped, so an ampersand or angle bracket in
// it would break the document.
std::string run(const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; }

// An override replaces just the contents of w:body; styles and core properties stay as they are.
// The empty string stands for the default body, so an empty document body cannot be asked for this
// way.
Members docx(const std::string& body_override = "") {
  const std::string ns = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";
  // Four chapters in the making: the words before any heading, Part One, Part Two and Empty Part.
  // The last has nothing under its heading, so the import yields three chapters and counts one
  // skipped. Its style id Heading2 is missing from styles.xml below, so it has to be recognised by
  // the id alone, while Kop2 is recognised by its style's name. Words split over runs, a footnote
  // reference and a deleted revision sit in Part One.
  const std::string body = body_override.empty()
      ? docx_paragraph("", run("A word before any heading.")) +
            docx_paragraph("Heading1", run("Part ") + run("One")) +
            docx_paragraph("", run("Hel") + run("lo there.") +
                                   "<w:r><w:footnoteReference w:id=\"1\"/></w:r>"
                                   "<w:del><w:r><w:delText>deleted words</w:delText></w:r></w:del>") +
            docx_paragraph("Kop2", run("Part Two")) + docx_paragraph("", run("Second words.")) +
            docx_paragraph("Heading3", run("A minor heading")) + docx_paragraph("", run("Still part two.")) +
            docx_paragraph("Heading2", run("Empty Part"))
      : body_override;
  const std::string document = "<?xml version=\"1.0\"?><w:document " + ns + "><w:body>" + body +
                               "</w:body></w:document>";
  // A style whose id is not English but whose name is, as Word writes it.
  const std::string styles = "<?xml version=\"1.0\"?><w:styles " + ns +
                             R"(><w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/></w:style>
<w:style w:type="paragraph" w:styleId="Kop2"><w:name w:val="heading 2"/></w:style>
<w:style w:type="paragraph" w:styleId="Heading3"><w:name w:val="heading 3"/></w:style></w:styles>)";
  // The body holds no title, author or language, so the values the test reads back can come from
  // these properties alone. The title also names the chapter made of the words before the first
  // heading.
  const std::string core = R"(<?xml version="1.0"?><cp:coreProperties
 xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties"
 xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>Word Book</dc:title>
<dc:creator>Wendy Word</dc:creator><dc:language>nl-NL</dc:language></cp:coreProperties>)";
  return {{"[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>"},
          {"word/document.xml", document},
          {"word/styles.xml", styles},
          {"docProps/core.xml", core}};
}

// A PDF from its objects (numbered from 1), with a correct xref table.
std::string make_pdf(const std::vector<std::string>& objects, const std::string& trailer_extra) {
  // The comment line with four bytes above 127 is the PDF convention for marking a file as binary.
  // It counts towards the offsets below, which are measured from the first byte of the file.
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so the offset points at its "N 0 obj" line. Index 0
    // becomes object 1, because number 0 belongs to the free list.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  // One entry more than there are objects: the extra one is object 0, the head of the free list,
  // with generation 65535.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    // An xref entry is exactly 20 bytes, since readers find entry n by multiplying: ten digits, a
    // space, five digits, a space, the letter n, a space and a newline. The 21st byte is for the
    // terminating null.
    char line[21];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  // /Root is fixed to object 1, so callers must put the catalog first in their list. startxref
  // takes the byte offset of the word "xref", saved before the table was written.
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R " + trailer_extra +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// /Length counts the content alone, without the newline put before endstream. No filter is named,
// so the page operators stay readable in the fixture.
std::string stream(const std::string& content) {
  return "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
}

// Two pages, an outline with one entry per page, a page number at the foot
// of the second page.
std::string outline_pdf() {
  // The font is object 9 of the list below. Objects refer to each other by position, so inserting
  // one in the middle means renumbering the references after it.
  const std::string font = "/Resources << /Font << /F1 9 0 R >> >>";
  // By position: 1 catalog, 2 page tree, 3 and 4 pages, 5 and 6 their contents, 7 outline, 8, 11
  // and 10 its entries in reading order, 9 font, 12 document information. The entry "Not In The
  // Text" is linked between the two chapters, so leaving it out must not disturb its neighbours.
  // "Before the chapters." is drawn above the first heading, and the lone "2" is drawn at height
  // 40, near the foot of the second page.
  return make_pdf(
      {"<< /Type /Catalog /Pages 2 0 R /Outlines 7 0 R >>",
       "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R " + font + " >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R " + font + " >>",
       stream("BT /F1 12 Tf 72 720 Td (Before the chapters.) Tj 0 -40 Td (Chapter One) Tj 0 -20 Td "
              "(The first page has words.) Tj ET"),
       stream("BT /F1 12 Tf 72 720 Td (Chapter Two) Tj 0 -20 Td (The second page has more words.) Tj "
              "ET BT /F1 10 Tf 300 40 Td (2) Tj ET"),
       "<< /Type /Outlines /First 8 0 R /Last 10 0 R /Count 3 >>",
       "<< /Title (Chapter One) /Parent 7 0 R /Next 11 0 R /Dest [3 0 R /Fit] >>",
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
       "<< /Title (Chapter Two) /Parent 7 0 R /Prev 11 0 R /Dest [4 0 R /Fit] >>",
       "<< /Title (Not In The Text) /Parent 7 0 R /Prev 8 0 R /Next 10 0 R /Dest [4 0 R /Fit] >>",
       "<< /Title (Outline Test) /Author (Pat Pdf) >>"},
      "/Info 12 0 R");
}

// The pages share content stream 3 and font 4, so even 10000 pages make a small file with the same
// words on each page. Objects 1 to 4 are fixed and the pages follow from number 5.
std::string pages_pdf(int pages, const std::string& page_content) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "", stream(page_content),
                                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string kids;
  for (int i = 0; i < pages; ++i) {
    // The number the page pushed next will get: with four objects in the list the first page is
    // object 5. This has to run before the push_back.
    kids += std::to_string(objects.size() + 1) + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 3 0 R "
                      "/Resources << /Font << /F1 4 0 R >> >> >>");
  }
  // Object 2 was left as an empty placeholder, because its list of kids is known only after the
  // loop, while its number was needed from the start as the parent of the pages.
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  return make_pdf(objects, "");
}

// A working directory for one import, with covers directed into a folder inside it. That folder is
// only named here, not created, so a test can take its absence as proof that the import wrote
// nothing.
struct Fixture {
  TempDir dir;
  ImportOptions options;
  Fixture() { options.cover_dir = dir.path / "cover"; }
  // The extension in `name` is part of the test input: the refusal cases put the bytes of one
  // format under the extension of another.
  fs::path file(const std::string& name, const std::string& bytes) {
    write_file(dir.path / name, bytes);
    return dir.path / name;
  }
  fs::path zip(const std::string& name, const Members& members) {
    make_zip(dir.path / name, members);
    return dir.path / name;
  }
};

// Comparing the whole list checks the number, the order and the wording of the chapters at once.
std::vector<std::string> titles(const ImportedDocument& doc) {
  std::vector<std::string> out;
  for (const auto& c : doc.chapters) out.push_back(c.title);
  return out;
}

// The richest book of the set: titles from the nav document, one file holding two chapters, a
// blank page and a page outside the linear order.
TEST(Documents, Epub3SpineOrderNavTitlesMetadataAndCover) {
  Fixture f;
  const auto doc = import_document(f.zip("book.epub", epub3()), f.options);
  EXPECT_EQ(doc.title, "The Three Doors");
  EXPECT_EQ(doc.author, "Ada Writer");
  EXPECT_EQ(doc.language, "en-GB");
  // Spine order (two before one), the file split at the nav's anchor, the
  // blank page skipped and counted, the non-linear notes left out.
  EXPECT_EQ(titles(doc), (std::vector<std::string>{"The Second Door", "The Third Door", "The First Door"}));
  EXPECT_EQ(doc.skippedChapters, 1u);
  // A heading is spoken as the first paragraph of its chapter and gets a full stop, so the voice
  // pauses after it.
  EXPECT_EQ(doc.chapters[0].text, "Door Two.\n\nBehind the second door was a hall.");
  EXPECT_EQ(doc.chapters[1].text, "Door Three.\n\nThe third door was locked.");
  // Note references, the page number, the script, the style and the note
  // itself are not spoken; list items become sentences.
  EXPECT_EQ(doc.chapters[2].text, "Door One.\n\nTom Sawyer opened it. Then he left.\n\nKeys.\n\nMaps!");
  ASSERT_TRUE(doc.coverPath.has_value());
  EXPECT_EQ(fs::path(*doc.coverPath), f.options.cover_dir / "cover.png");
  // The cover is copied out byte for byte, not encoded anew.
  EXPECT_EQ(slurp(*doc.coverPath), kPng);
}

// Hand-made XHTML uses HTML's named characters without declaring them and
// writes a bare "&"; their text is read as HTML would read it, not dropped.
// XML's own references, numeric ones and CDATA stay as XML reads them.
TEST(Documents, EpubPagesKeepHtmlNamedCharactersAndBareAmpersands) {
  Fixture f;
  Members book = epub3();
  // The bare ampersands stand both in running text and inside an href, since either would stop a
  // strict XML parser. Named references appear alone, within a word and next to numeric ones, and
  // one name does not exist.
  const std::string page = R"(<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head><body>
<h1>Tom &amp; Jerry&rsquo;s Door</h1>
<p>Tom & Jerry don&rsquo;t wait&hellip; &#233;t&eacute; &lt;3 &#x263A; <a href="x.xhtml?a=1&b=2">here</a></p>
<p><![CDATA[&rsquo; stays]]> and &madeup; goes.</p></body></html>)";
  // The member is replaced where it stands, so manifest, spine and nav still fit. The spine puts
  // two.xhtml before one.xhtml and the former gives two chapters, which is why the edited page is
  // read back as chapter 2.
  for (auto& [name, bytes] : book)
    if (name == "OEBPS/text/one.xhtml") bytes = page;
  const auto doc = import_document(f.zip("book.epub", book), f.options);
  ASSERT_EQ(doc.chapters.size(), 3u);
  // Inside CDATA the reference is literal text and stays as written. The unknown &madeup; is
  // dropped, and the two blanks left around it close up to one, giving "and goes."
  EXPECT_EQ(doc.chapters[2].text,
            "Tom & Jerry\u2019s Door.\n\nTom & Jerry don\u2019t wait\u2026 \u00e9t\u00e9 <3 \u263a here\n\n"
            "&rsquo; stays and goes.");
}

TEST(Documents, Epub2NcxTitlesAndMetaCover) {
  Fixture f;
  const auto doc = import_document(f.zip("old.epub", epub2()), f.options);
  EXPECT_EQ(doc.title, "Old Roads");
  EXPECT_EQ(doc.author, "Bo Ancient");
  EXPECT_EQ(doc.language, "de");
  EXPECT_EQ(titles(doc), (std::vector<std::string>{"North Road", "South Road"}));
  EXPECT_EQ(doc.chapters[1].text, "The south road is short.");
  ASSERT_TRUE(doc.coverPath.has_value());
  // The archive calls the file c.jpg; the copy gets the fixed name "cover" with the extension of
  // its format.
  EXPECT_EQ(fs::path(*doc.coverPath).filename(), "cover.jpg");
}

// The argument of epub3 replaces the bytes of the cover. A bad picture costs the book its cover
// and nothing else, and the cover folder is not even created.
TEST(Documents, CoverThatIsNotAnImageIsLeftOutNotTheBook) {
  Fixture f;
  const auto doc = import_document(f.zip("book.epub", epub3("<html>not a picture</html>")), f.options);
  EXPECT_FALSE(doc.coverPath.has_value());
  EXPECT_EQ(doc.chapters.size(), 3u);
  EXPECT_FALSE(fs::exists(f.options.cover_dir));
}

// An encryption list is present in two quite different cases: fonts scrambled with the IDPF
// embedding algorithm, which leaves the text readable, and encrypted chapters. The algorithm
// decides, so the mere presence of encryption.xml must not refuse a book. The refused counterpart,
// AES over a chapter, is among the cases of BadInputGivesOneClearLine.
TEST(Documents, FontObfuscationIsNotDrm) {
  Fixture f;
  Members m = epub3();
  m.push_back({"META-INF/encryption.xml", R"(<encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container"
 xmlns:enc="http://www.w3.org/2001/04/xmlenc#"><enc:EncryptedData>
<enc:EncryptionMethod Algorithm="http://www.idpf.org/2008/embedding"/>
<enc:CipherData><enc:CipherReference URI="OEBPS/fonts/a.otf"/></enc:CipherData></enc:EncryptedData></encryption>)"});
  EXPECT_EQ(import_document(f.zip("fonts.epub", m), f.options).chapters.size(), 3u);
}

TEST(Documents, DocxHeadingStylesStartChapters) {
  Fixture f;
  const auto doc = import_document(f.zip("word.docx", docx()), f.options);
  EXPECT_EQ(doc.title, "Word Book");
  EXPECT_EQ(doc.author, "Wendy Word");
  EXPECT_EQ(doc.language, "nl-NL");
  // The words before the first heading form a chapter of their own, named after the document.
  EXPECT_EQ(titles(doc), (std::vector<std::string>{"Word Book", "Part One", "Part Two"}));
  EXPECT_EQ(doc.chapters[0].text, "A word before any heading.");
  // Runs joined, the note reference and the deleted revision left out.
  EXPECT_EQ(doc.chapters[1].text, "Part One.\n\nHello there.");
  // A third-level heading stays inside its chapter.
  EXPECT_EQ(doc.chapters[2].text, "Part Two.\n\nSecond words.\n\nA minor heading.\n\nStill part two.");
  // "Empty Part" has a heading and no text below it, so it is counted instead of becoming a
  // chapter that speaks its title alone.
  EXPECT_EQ(doc.skippedChapters, 1u);
}

TEST(Documents, PdfOutlineEntriesStartChapters) {
  Fixture f;
  // A chapter starts where the title of its outline entry stands in the page text, not at the top
  // of the page the entry points to. Otherwise "Before the chapters." would open Chapter One
  // instead of forming a chapter named after the document.
  const auto doc = import_document(f.file("out.pdf", outline_pdf()), f.options);
  EXPECT_EQ(doc.title, "Outline Test");
  EXPECT_EQ(doc.author, "Pat Pdf");
  // The entry whose title is nowhere in the text gives no chapter.
  EXPECT_EQ(titles(doc), (std::vector<std::string>{"Outline Test", "Chapter One", "Chapter Two"}));
  EXPECT_EQ(doc.chapters[0].text, "Before the chapters.");
  EXPECT_EQ(doc.chapters[1].text, "Chapter One.\n\nThe first page has words.");
  // The page number at the foot of page two is not spoken.
  EXPECT_EQ(doc.chapters[2].text, "Chapter Two.\n\nThe second page has more words.");
}

TEST(Documents, PdfWithoutOutlineIsOneChapter) {
  Fixture f;
  const auto doc = import_document(
      f.file("plain.pdf", pages_pdf(2, "BT /F1 12 Tf 20 100 Td (Same words again.) Tj ET")), f.options);
  // With neither outline nor document information, the title falls back to the file name without
  // its extension: plain.pdf gives "plain".
  EXPECT_EQ(titles(doc), (std::vector<std::string>{"plain"}));
  // A line that is the same on both pages is still text and is kept twice, with a paragraph break
  // between the pages.
  EXPECT_EQ(doc.chapters[0].text, "Same words again.\n\nSame words again.");
}

TEST(Documents, HtmlHeadingsStartChapters) {
  Fixture f;
  // Site navigation, the script and the raised note link are there to be left out of the speech.
  // The page declares no character set, so the "é" also checks that such a page is read as UTF-8.
  const auto doc = import_document(f.file("page.html", R"(<!DOCTYPE html>
<html lang="fr"><head><title>Le Jardin</title><meta name="author" content="Ana Page">
<script>alert("no")</script></head><body>
<nav><a href="/">Home</a></nav>
<h1>Le Jardin</h1><p>Intro café.</p>
<h2>Roses</h2><p>Red<sup><a href="#f1">1</a></sup> and white.</p><ol><li>Prune</li><li>Water</li></ol>
<h2>Tulips</h2><p>Spring &amp; bulbs.</p></body></html>)"),
                                   f.options);
  EXPECT_EQ(doc.title, "Le Jardin");
  EXPECT_EQ(doc.author, "Ana Page");
  EXPECT_EQ(doc.language, "fr");
  EXPECT_EQ(titles(doc), (std::vector<std::string>{"Le Jardin", "Roses", "Tulips"}));
  EXPECT_EQ(doc.chapters[0].text, "Le Jardin.\n\nIntro caf\xC3\xA9.");
  // "Red" and "and white" close up around the missing note mark, and the list items, which end
  // without punctuation, each become a sentence.
  EXPECT_EQ(doc.chapters[1].text, "Roses.\n\nRed and white.\n\nPrune.\n\nWater.");
  EXPECT_EQ(doc.chapters[2].text, "Tulips.\n\nSpring & bulbs.");
}

TEST(Documents, MarkdownHeadingsStartChapters) {
  Fixture f;
  // Front matter, both heading styles (a # and an underline), inline marks, a fenced code block, a
  // list, a footnote, a table and an HTML comment in one file. The code block, the note and the
  // comment must be missing from the chapters.
  const auto doc = import_document(f.file("notes.md", R"(---
title: "Field Notes"
author: Mo Down
lang: en
---
Opening words with **bold** and a [link](http://example.com).

# First
Some `code` here.[^1]

```
int hidden = 1;
```

- one
- two

[^1]: A footnote that is not read.

Second
------
| a | b |
|---|---|
| 1 | 2 |
<!-- a comment -->
snake_case stays.
)"),
                                   f.options);
  EXPECT_EQ(doc.title, "Field Notes");
  EXPECT_EQ(doc.author, "Mo Down");
  EXPECT_EQ(doc.language, "en");
  EXPECT_EQ(titles(doc), (std::vector<std::string>{"Field Notes", "First", "Second"}));
  EXPECT_EQ(doc.chapters[0].text, "Opening words with bold and a link.");
  EXPECT_EQ(doc.chapters[1].text, "First.\n\nSome code here.\n\none.\n\ntwo.");
  // A table row is read as one sentence with commas between its cells, and the dashes under the
  // header row vanish. The underscore in snake_case is inside a word and so is not taken for
  // emphasis.
  EXPECT_EQ(doc.chapters[2].text, "Second.\n\na, b.\n\n1, 2.\n\nsnake_case stays.");
}

// Brackets make a link only with an address, a second label or a
// definition; other brackets are the writer's text and stay, so a pause
// mark in a Markdown book is still a pause mark.
TEST(Documents, MarkdownKeepsBracketsThatMakeNoLink) {
  // The fourth case covers three ways to use one definition: a full reference, a collapsed one,
  // and a lone label. "[Ref]" finds "[ref]" because labels match whatever their case, and the
  // definition line itself is not spoken. "[pause 2s]" has no definition and therefore keeps its
  // brackets.
  const std::pair<std::string, std::string> cases[] = {
      {"Wait [pause 2s] here.", "Wait [pause 2s] here."},
      {"Wait [PAUSE 800ms] here.", "Wait [PAUSE 800ms] here."},
      {"A [link](http://x) here.", "A link here."},
      {"A [full][ref] and [ref][] and [Ref] here.\n\n[ref]: http://y", "A full and ref and Ref here."},
      {"An ![image](i.png) here.", "An image here."},
      {"A note[^1] here.\n\n[^1]: The note.", "A note here."},
  };
  for (const auto& [markdown, text] : cases) {
    SCOPED_TRACE(markdown);
    Fixture f;
    const ImportedDocument doc = import_document(f.file("notes.md", markdown), f.options);
    ASSERT_EQ(doc.chapters.size(), 1u);
    EXPECT_EQ(doc.chapters[0].text, text);
  }
}

TEST(Documents, JsonKeepsMemberOrder) {
  // 14 characters, one of them two bytes: one second at the average pace.
  ImportedDocument doc{"T", "A", "en", std::nullopt, {{"C", "fourteen \xC3\xA9tude"}}, 2};
  // Comparing the dumped text rather than parsed values pins the member order, the null for a
  // missing cover and the decimal point in 1.0. The two bytes of "é" sit in an ordinary literal
  // because raw strings do not read escapes.
  EXPECT_EQ(document_json(doc).dump(),
            R"({"title":"T","author":"A","language":"en","coverPath":null,)"
            R"("chapters":[{"title":"C","text":"fourteen )" "\xC3\xA9" R"(tude","characters":14,"estimatedSeconds":1.0}],)"
            R"("skippedChapters":2})");
}

// A member whose declared size is patched to a small number after zipping,
// so the archive lies about what it unpacks to.
void understate_size(const fs::path& zip_path, const std::string& member, std::uint32_t size) {
  // The size is overwritten in place, so the file keeps its length and the offsets in the archive
  // stay valid. CRC and compressed size are left alone, which means the data can still be found
  // and unpacked to its true length.
  std::string bytes = slurp(zip_path);
  // ZIP numbers are little-endian: the lowest byte goes first.
  auto put32 = [&](std::size_t at) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  };
  // The name occurs in the member's local header and again in the central directory, and a reader
  // may take the size from either, so both are changed. A chance match elsewhere lacks the
  // signature and is passed over.
  for (std::size_t at = 0; (at = bytes.find(member, at)) != std::string::npos; at += member.size()) {
    // In a local header the name follows 30 fixed bytes and the unpacked size is at offset 22.
    // With a header at byte 0 the name is found at 30 and bytes 22 to 25 are changed. The test on
    // `at` comes first because the unsigned subtraction would wrap.
    if (at >= 30 && bytes.compare(at - 30, 4, "PK\x03\x04") == 0) put32(at - 30 + 22);
    // The central directory entry has 46 fixed bytes before the name and the unpacked size at
    // offset 24.
    if (at >= 46 && bytes.compare(at - 46, 4, "PK\x01\x02") == 0) put32(at - 46 + 24);
  }
  write_file(zip_path, bytes);
}

TEST(Documents, BadInputGivesOneClearLine) {
  // 3 << 20 is 3145728 blanks, which compress to very little but exceed the 1 MB cap that the two
  // bomb cases set.
  const std::string big_chapter = xhtml(std::string(3 << 20, ' ') + "<p>words</p>");
  // Each entity is ten of the one before: 10, 100, 1000 and 10000 characters, and the eight uses
  // of &d; make 80000. That is well under the size cap, so the refusal must come from the
  // declarations themselves.
  const std::string laughs = R"(<?xml version="1.0"?>
<!DOCTYPE html [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">]>
<html xmlns="http://www.w3.org/1999/xhtml"><body><p>&d;&d;&d;&d;&d;&d;&d;&d;</p></body></html>)";
  // Past the depth the parser follows, it stops and hands back what came
  // before: the text after the nest would be lost without a word.
  auto nested = [](const std::string& open, const std::string& close) {
    // 300 levels must stay beyond what the parser follows, or these documents would simply import.
    // The callers put text before or after the nest, so a cut at the limit would lose words.
    std::string deep;
    for (int i = 0; i < 300; ++i) deep += open;
    deep += "Deep.";
    for (int i = 0; i < 300; ++i) deep += close;
    return deep;
  };
  // Takes the members by value, so the fixture passed in is left as it was. An existing member is
  // replaced at its place in the archive; a new name is added at the end.
  auto with = [](Members m, const std::string& name, const std::string& bytes) {
    for (auto& [n, b] : m)
      if (n == name) {
        b = bytes;
        return m;
      }
    m.push_back({name, bytes});
    return m;
  };
  // The file is built by a function because it needs the Fixture of its own round, which does not
  // exist yet when the table is written.
  struct Case {
    const char* what;
    std::function<fs::path(Fixture&)> make;
    const char* message;  // part of the one-line message
    // 200 MB unless a case says otherwise. The loop assigns it for each case, and the two bomb
    // cases lower it to 1 MB.
    std::uint64_t unpack_cap = 200ull << 20;
  };
  // First come files whose content does not fit their extension, then protected books, archives
  // that unpack too large, entities, deep nesting, and documents with too many pages or nothing to
  // read.
  const Case cases[] = {
      {"pdf named epub", [&](Fixture& f) { return f.file("x.epub", outline_pdf()); }, "not a valid EPUB"},
      {"text named docx", [](Fixture& f) { return f.file("x.docx", "just text"); }, "not a valid DOCX"},
      {"epub named docx", [](Fixture& f) { return f.zip("x.docx", epub3()); }, "no word/document.xml"},
      {"zip named pdf", [](Fixture& f) { return f.zip("x.pdf", docx()); }, "not a PDF"},
      {"png named html", [](Fixture& f) { return f.file("x.html", kPng); }, "not HTML; it is an image"},
      {"pdf named markdown", [](Fixture& f) { return f.file("x.md", outline_pdf()); }, "not Markdown; it is a PDF"},
      {"unknown kind", [](Fixture& f) { return f.file("x.odt", "x"); }, "cannot be imported"},
      {"missing file", [](Fixture& f) { return f.dir.path / "absent.epub"; }, "failed to read document: "},
      {"drm by encryption list",
       [&](Fixture& f) {
         return f.zip("drm.epub", with(epub3(), "META-INF/encryption.xml",
                                       R"(<encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container"
 xmlns:enc="http://www.w3.org/2001/04/xmlenc#"><enc:EncryptedData>
<enc:EncryptionMethod Algorithm="http://www.w3.org/2001/04/xmlenc#aes128-cbc"/>
<enc:CipherData><enc:CipherReference URI="OEBPS/text/one.xhtml"/></enc:CipherData></enc:EncryptedData></encryption>)"));
       },
       "DRM"},
      {"drm by rights file",
       [&](Fixture& f) { return f.zip("rights.epub", with(epub3(), "META-INF/rights.xml", "<rights/>")); },
       "DRM"},
      {"zip bomb by declared size",
       [&](Fixture& f) { return f.zip("bomb.epub", with(epub3(), "OEBPS/text/one.xhtml", big_chapter)); },
       "unpacks to more than 1 MB", 1ull << 20},
      {"zip bomb hiding its size",
       [&](Fixture& f) {
         // The true size is about 3 MB while the headers claim 100 bytes, so a check of declared
         // sizes lets it pass and the refusal has to come while unpacking. The message is checked
         // just for the member's name.
         auto p = f.zip("liar.epub", with(epub3(), "OEBPS/text/one.xhtml", big_chapter));
         understate_size(p, "OEBPS/text/one.xhtml", 100);
         return p;
       },
       "EPUB member OEBPS/text/one.xhtml", 1ull << 20},
      {"entity expansion in epub",
       [&](Fixture& f) { return f.zip("lol.epub", with(epub3(), "OEBPS/text/one.xhtml", laughs)); },
       "declares its own XML entities"},
      {"entity expansion in docx",
       [&](Fixture& f) { return f.zip("lol.docx", with(docx(), "word/document.xml", laughs)); },
       "declares its own XML entities"},
      {"elements nested too deeply in an epub chapter",
       [&](Fixture& f) {
         return f.zip("deep.epub", with(epub3(), "OEBPS/text/one.xhtml",
                                        xhtml("<p>Before.</p>" + nested("<div>", "</div>") + "<p>After.</p>")));
       },
       "cannot be read to its end"},
      {"elements nested too deeply in html",
       [&](Fixture& f) {
         return f.file("deep.html", "<html><body><p>Before.</p>" + nested("<font>", "</font>") +
                                        "<p>After.</p></body></html>");
       },
       "cannot be read to its end"},
      {"elements nested too deeply in docx",
       [&](Fixture& f) {
         return f.zip("deep.docx",
                      with(docx(), "word/document.xml",
                           R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
                               nested("<w:p>", "</w:p>") + "</w:body></w:document>"));
       },
       "cannot be read to its end"},
      {"pdf with 10000 pages",
       [](Fixture& f) { return f.file("huge.pdf", pages_pdf(10000, "BT ET")); }, "has 10000 pages"},
      {"scanned pdf", [](Fixture& f) { return f.file("scan.pdf", pages_pdf(2, "0 0 m 10 10 l S")); },
       "no text to read"},
      {"only empty chapters",
       [](Fixture& f) { return f.file("empty.md", "# One\n\n# Two\n"); }, "no text to speak"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.options.limits.max_unpacked_bytes = c.unpack_cap;
    const fs::path path = c.make(f);
    // Only DocumentError is caught. An exception of another type leaves the test body and is
    // reported as a failure, so this also checks that library errors are translated.
    try {
      import_document(path, f.options);
      ADD_FAILURE() << "imported";
    } catch (const DocumentError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
    // The books built from epub3 carry a valid cover, so this fails if the cover is written before
    // the chapters have been read and accepted.
    EXPECT_FALSE(fs::exists(f.options.cover_dir)) << "nothing written for a refused document";
  }
}

TEST(Documents, CommandAnswersJsonAndKeepsTheCoverUnderTheCacheRoot) {
  // Declared before the app, so it is in place when the app is created and, as locals are
  // destroyed in reverse order, still there when the app goes away.
  test::IsolatedRoots roots;
  test::TestApp t;
  Fixture f;
  const fs::path book = f.zip("book.epub", epub3());
  const Reply reply = t.call("import_document", {{"path", book.string()}});
  ASSERT_TRUE(reply.ok) << reply.error;
  std::vector<std::string> keys;
  // Iteration follows the stored order, so this shows that the member order survives the trip
  // through the command and not just document_json.
  for (auto it = reply.value.begin(); it != reply.value.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"title", "author", "language", "coverPath", "chapters",
                                            "skippedChapters"}));
  const std::string cover = reply.value["coverPath"].get<std::string>();
  // rfind with position 0 can match at the very start alone, which makes it a prefix test.
  EXPECT_EQ(cover.rfind((roots.cache / "covers").string(), 0), 0u) << cover;
  EXPECT_EQ(slurp(cover), kPng);

  // An edited chapter is measured by the same rule as an imported one.
  const json first = reply.value["chapters"][0];
  // Just the text is sent back, so equal numbers mean that both commands count and estimate alike.
  const Reply measured = t.call("estimate_speech", json{{"text", first["text"]}});
  ASSERT_TRUE(measured.ok) << measured.error;
  EXPECT_EQ(measured.value, (json{{"characters", first["characters"]}, {"estimatedSeconds", first["estimatedSeconds"]}}));
  EXPECT_FALSE(t.call("estimate_speech", json::object()).ok);

  const Reply bad = t.call("import_document", {{"path", (f.dir.path / "none.epub").string()}});
  EXPECT_FALSE(bad.ok);
  // The same opening words as in the "missing file" case: the command passes the importer's
  // message on as its error.
  EXPECT_EQ(bad.error.rfind("failed to read document: ", 0), 0u) << bad.error;
}

}  // namespace
}  // namespace narrafon
