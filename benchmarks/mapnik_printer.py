"""The peer of print: draws the layers of a map document with Mapnik and cairo, in the document's styles, on an A3 page
at DPI: into FOLDER.pdf and FOLDER.png.

    python3 -m benchmarks.mapnik_printer DOCUMENT FOLDER DPI XMIN YMIN XMAX YMAX
"""
import json
import sys
from pathlib import Path

import mapnik

from benchmarks.page import A3_POINTS, page_pixels


def rgb(color):
    return f"rgb({color[0]},{color[1]},{color[2]})"


def symbolizer(symbol):
    """Sizes are in points, as in the document: the scale factor makes them pixels."""
    outline = symbol.get("outline")
    if symbol["type"] == "kelmSFS":
        stroke = f'<LineSymbolizer stroke="{rgb(outline["color"])}" stroke-width="{outline["width"]}"/>'
        return f'<PolygonSymbolizer fill="{rgb(symbol["color"])}"/>' + (stroke if outline else "")
    if symbol["type"] == "kelmSLS":
        return f'<LineSymbolizer stroke="{rgb(symbol["color"])}" stroke-width="{symbol["width"]}"/>'
    stroke = f' stroke="{rgb(outline["color"])}" stroke-width="{outline["width"]}"' if outline else ""
    return (f'<MarkersSymbolizer marker-type="ellipse" width="{symbol["size"]}" height="{symbol["size"]}" '
            f'fill="{rgb(symbol["color"])}"{stroke} allow-overlap="true" ignore-placement="true"/>')


def rules(renderer):
    if renderer["type"] == "simple":
        return [f"<Rule>{symbolizer(renderer['symbol'])}</Rule>"]
    return [f"<Rule><Filter>[{renderer['field1']}] = '{value['value']}'</Filter>{symbolizer(value['symbol'])}</Rule>"
            for value in renderer["uniqueValueInfos"]]


def style(document):
    """The document lists its layers from the top down; Mapnik draws them in the order that it reads them."""
    layers = json.loads(document.read_text())["maps"][0]["layers"][::-1]
    styles = "".join(f'<Style name="{layer["name"]}">{"".join(rules(layer["renderer"]))}</Style>' for layer in layers)
    sources = "".join(
        f'<Layer name="{layer["name"]}" srs="epsg:4326"><StyleName>{layer["name"]}</StyleName><Datasource>'
        f'<Parameter name="type">geojson</Parameter>'
        f'<Parameter name="file">{document.parent / layer["path"]}</Parameter></Datasource></Layer>'
        for layer in layers)
    return f'<Map srs="epsg:3857" background-color="white">{styles}{sources}</Map>'


def draw(text, width, height, box):
    drawn = mapnik.Map(width, height)
    mapnik.load_map_from_string(drawn, text)
    drawn.zoom_to_box(box)
    return drawn


def main(document, folder, dpi, *extent):
    text, dpi, box = style(Path(document)), float(dpi), mapnik.Box2d(*map(float, extent))
    # A PDF's page is in points, so its map is drawn at one point a pixel.
    mapnik.render_to_file(draw(text, *map(round, A3_POINTS), box), f"{folder}.pdf", "pdf", 1.0)
    width, height = page_pixels(dpi)
    image = mapnik.Image(width, height)
    mapnik.render(draw(text, width, height, box), image, dpi / 72)
    image.save(f"{folder}.png", "png32")


if __name__ == "__main__":
    main(*sys.argv[1:])
