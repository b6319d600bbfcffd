// The pages' own images (drawn by render-images.mjs beside this file); imports give their built URLs.
import archive from './archive.png';
import document from './document.png';
import feedbackQrcode from './feedback_qrcode.png';
import floatingBall from './floating_ball.png';
import folder from './folder.png';
import groupQrcode from './group_qrcode.png';
import image from './image.png';
import logo from './orvelane_logo.png';
import video from './video.png';

import dabaoyu from './weather/dabaoyu.png';
import duoyun from './weather/duoyun.png';
import leizhenyu from './weather/leizhenyu.png';
import qing from './weather/qing.png';
import zhenyu from './weather/zhenyu.png';

export { logo, floatingBall, feedbackQrcode, groupQrcode };

// Weather pictures of the other pages by kind (the widgets take every code from weatherIcons.tsx).
export const weatherImages = { qing, duoyun, zhenyu, leizhenyu, dabaoyu } as const;

// File-kind pictures; shortcuts and other kinds use the document picture.
export const fileKindImages = { document, image, video, archive, folder } as const;

// Served at the origin's root, referenced by file name.
export const BUILTIN_LINK_ICON = '/doubao.png';
