/* @@@BUILDINFO@@@ Sample.jsx 2.0.1.33 */
alert("hello");
