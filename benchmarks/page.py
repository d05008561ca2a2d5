"""The page of the print case, which both sides print on: A3, standing up."""
A3_POINTS = (841.89, 1190.55)  # 297 by 420 mm.


def page_pixels(dpi):
    return tuple(round(points / 72 * dpi) for points in A3_POINTS)
