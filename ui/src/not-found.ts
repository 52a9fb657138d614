// The not-found document: the page's faces and styles, nothing of the application.
import "./faces/faces";
import "./styles.css";
